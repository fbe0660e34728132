// Offline queue figures, printed as plain text:
//   - Enfileirar latency (every punch flushed to the disk), one thread;
//   - Listar of a folder of N items;
//   - 8 threads x 200 punches at one frozen instant (all must get their own
//     file);
//   - the crash run: the enqueuing helper killed with SIGKILL N times
//     (ZUNARO_FILA_QUEDAS, default 2000), no torn file and no lost punch.
// Run by hand: build/<dir>/bench/fila/bench_fila [pasta]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "fila/queda.hpp"
#include "protecao/protecao.hpp"
#include "tempo/tempo.hpp"

namespace fs = std::filesystem;
using namespace zunaro;
using Relogio = std::chrono::steady_clock;

namespace {

double ms(Relogio::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

fs::path novaPasta(const fs::path& base, const char* nome) {
  fs::path p = base / nome;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  protecao::Instalar(std::make_shared<fila::teste::ProtetorDeTeste>());
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_fila";
  int falhas = 0;

  {
    const fs::path dir = novaPasta(base, "latencia");
    std::vector<double> tempos;
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Relogio::now();
      if (!fila::Enfileirar(dir, std::to_string(i), "1234", tempo::Agora())) ++falhas;
      tempos.push_back(ms(Relogio::now() - t0));
    }
    std::sort(tempos.begin(), tempos.end());
    std::printf("Enfileirar: p50 %.2f ms, p99 %.2f ms, max %.2f ms (300 punches)\n",
                tempos[tempos.size() / 2], tempos[tempos.size() * 99 / 100], tempos.back());
    for (int n : {300}) {
      const auto t0 = Relogio::now();
      auto itens = fila::Listar(dir);
      std::printf("Listar: %.2f ms for %zu items\n", ms(Relogio::now() - t0),
                  itens ? itens->size() : 0);
      if (!itens || static_cast<int>(itens->size()) != n) ++falhas;
    }
  }

  {
    const fs::path dir = novaPasta(base, "concorrencia");
    const tempo::Instante congelado = tempo::Agora();
    std::atomic<int> erros{0};
    const auto t0 = Relogio::now();
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < 200; ++i) {
            if (!fila::Enfileirar(dir, std::to_string(t * 1000 + i), "1", congelado)) ++erros;
          }
        });
      }
    }
    auto itens = fila::Listar(dir);
    std::set<std::string> ids;
    if (itens) {
      for (const auto& i : *itens) ids.insert(i.ID);
    }
    std::printf("8 threads x 200 at one instant: %.0f ms, %zu distinct files, %d errors\n",
                ms(Relogio::now() - t0), ids.size(), erros.load());
    if (ids.size() != 1600 || erros != 0) ++falhas;
  }

  {
    int quedas = 2000;
    if (const char* v = std::getenv("ZUNARO_FILA_QUEDAS")) quedas = std::atoi(v);
    std::mt19937 aleatorio(std::random_device{}());
    std::uniform_int_distribution<int> microssegundos(0, 4000);
    long confirmados = 0, rasgados = 0, perdidos = 0, temporarios = 0, mortos = 0;
    const auto t0 = Relogio::now();
    for (int q = 0; q < quedas; ++q) {
      const fs::path dir = novaPasta(base, "queda");
      const auto r = fila::teste::RodarEMatar(ZUNARO_ENFILEIRADOR, dir,
                                              std::chrono::microseconds(microssegundos(aleatorio)));
      mortos += r.morto;
      confirmados += static_cast<long>(r.impressos.size());
      rasgados += r.rasgados;
      perdidos += r.perdidos;
      temporarios += r.temporarios;
      if (!r.problema.empty()) std::printf("  round %d: %s\n", q, r.problema.c_str());
    }
    std::printf(
        "crash run: %d kills (%ld by SIGKILL) in %.0f s, %ld confirmed punches, %ld torn files, "
        "%ld lost punches, %ld temporary files left\n",
        quedas, mortos, ms(Relogio::now() - t0) / 1000, confirmados, rasgados, perdidos,
        temporarios);
    if (rasgados || perdidos || mortos != quedas) ++falhas;
  }
  fs::remove_all(base);
  return falhas == 0 ? 0 : 1;
}
