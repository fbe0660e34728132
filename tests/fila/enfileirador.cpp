// Helper for the crash test: queues punches into the folder given as its only
// argument, forever, and prints each ID on its own line only after Enfileirar
// returned success. The test kills it with SIGKILL at a random moment; every
// ID printed must then be found in the queue, complete.

#include <cstdio>
#include <string>

#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "tempo/tempo.hpp"

int main(int argc, char** argv) {
  using namespace zunaro;
  if (argc != 2) {
    std::fprintf(stderr, "uso: %s <pasta>\n", argv[0]);
    return 2;
  }
  const fila::teste::ProtetorDeTeste protetor;
  const tempo::Instante congelado = tempo::Agora();
  for (long i = 0;; ++i) {
    // Every other punch at one frozen instant, so the crash can also hit the
    // path that steps past a taken name.
    const tempo::Instante t = (i % 2 == 0) ? tempo::Agora() : congelado;
    auto r =
        fila::Enfileirar(argv[1], protetor, "m" + std::to_string(i), "pin " + std::to_string(i), t);
    if (!r) {
      std::fprintf(stderr, "enfileirar: %s\n", r.error().Mensagem().c_str());
      return 3;
    }
    std::printf("%s\n", r->ID.c_str());
    std::fflush(stdout);
  }
}
