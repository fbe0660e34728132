// Offline queue figures, printed as plain text. Each comparison is measured
// in one run, on this machine, against the bare thing it is built on:
//   latencia  - Enfileirar p50/p99 against a bare durable write of the same
//               bytes (open, write, fsync, close, rename, folder fsync), the
//               two interleaved so disk and load drift hit both alike;
//   dreno     - one synchronization pass draining N queued punches to a
//               keep-alive backend on 127.0.0.1 (a small server in this
//               program) against a bare libcurl loop posting the same bodies
//               to the same server;
//   contar    - Contar of N item files against `find -exec cat` of them;
//   concorrencia - 8 threads x 200 punches at one frozen instant (all must
//               get their own file);
//   quedas    - the enqueuing helper killed with SIGKILL N times
//               (ZUNARO_FILA_QUEDAS, default 2000): no torn file, no lost
//               punch.
// Run by hand, on a release build:
//   bench_fila [pasta [secao...]]      (ZUNARO_FILA_ITENS: N, default 10000)
// Both sides of every comparison use the same test protector.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/escrita_nua.hpp"
#include "config/config.hpp"
#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "fila/queda.hpp"
#include "protecao/protecao.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace fs = std::filesystem;
using namespace zunaro;
using Relogio = std::chrono::steady_clock;

namespace {

// Reversible and cheap, so the figures are the queue's and not a key store's.
const std::shared_ptr<const protecao::Protetor> kProtetor =
    std::make_shared<fila::teste::ProtetorDeTeste>();

double ms(Relogio::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Deletes what an earlier round or run left under that name, so the sections can compare file
// counts with exact numbers.
fs::path novaPasta(const fs::path& base, const char* nome) {
  fs::path p = base / nome;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Sorts its own copy and picks the sample at floor(size * p), with no interpolation. With 400
// samples, p = 0.99 gives index 396, the 397th smallest; p = 1 would give 400 and is held to 399.
// `v` must hold at least one sample.
double percentil(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// For an even count this is the upper of the two middle samples: 4 rounds give index 2, the third
// smallest, and 7 rounds give index 3, the exact middle.
double mediana(std::vector<double> v) {
  return percentil(std::move(v), 0.5);
}

// ---- a small keep-alive backend -------------------------------------------------

// Answers every request with {"success":true}; one thread per connection,
// which is all a single client needs.
class Backend {
 public:
  // Binds with port 0, so the kernel picks a free one, and getsockname reads it back for URL().
  // The accepting thread starts last, once the socket listens. If bind or listen fails, porta_
  // stays 0 and no thread exists, which is why the destructor asks joinable().
  Backend() {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int um = 1;
    ::setsockopt(escuta_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escuta_, 16) != 0) {
      return;
    }
    socklen_t n = sizeof a;
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    aceitar_ = std::thread([this] { aceitar(); });
  }
  // The order matters. parar_ is set first, so that when shutdown wakes accept4 with an error the
  // loop sees it and ends. The accepting thread is joined before conexoes_ is walked, because it
  // is the one that appends there. Each connection thread ends when its client closes, so clients
  // must be gone before the Backend is, or these joins wait for them.
  ~Backend() {
    parar_ = true;
    ::shutdown(escuta_, SHUT_RDWR);
    ::close(escuta_);
    if (aceitar_.joinable()) aceitar_.join();
    for (auto& t : conexoes_) t.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  long Respostas() const { return respostas_.load(); }

 private:
  void aceitar() {
    while (!parar_) {
      int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (parar_) return;
        continue;
      }
      // Sends each small answer at once instead of letting Nagle's algorithm hold it back, which
      // would add waiting to both sides of the comparison.
      int um = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      conexoes_.emplace_back([this, c] { servir(c); });
    }
  }
  // Serves one connection until the client closes it or a read or write fails. `buf` outlives each
  // request: a read may bring part of the next one, and those bytes must stay for the next turn of
  // the loop.
  void servir(int c) {
    // Content-Length must equal the body's size, 16 bytes for {"success":true}. A larger number
    // would leave the client waiting, and a smaller one would leave stray bytes before the next
    // answer on the same connection.
    static constexpr std::string_view kResposta =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n"
        "{\"success\":true}";
    std::string buf;
    char bloco[16384];
    for (;;) {
      std::size_t fimCab;
      while ((fimCab = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(c, bloco, sizeof bloco);
        if (n <= 0) {
          ::close(c);
          return;
        }
        buf.append(bloco, static_cast<std::size_t>(n));
      }
      std::size_t corpo = 0;
      std::string cab = buf.substr(0, fimCab);
      // Header names are case-insensitive, so a lowercase copy of the header block is searched.
      // The 15 below is the length of "content-length:", and strtoul skips the space after it.
      // Without that header the body counts as empty.
      for (auto& ch : cab) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (auto p = cab.find("content-length:"); p != std::string::npos) {
        corpo = std::strtoul(cab.c_str() + p + 15, nullptr, 10);
      }
      // Headers, the 4 bytes of the blank line, and the body: 150 bytes of headers with a body of
      // 90 make 244. The whole request must be read before it is answered and dropped from `buf`,
      // or the rest of the body would be taken for the next request's headers.
      const std::size_t total = fimCab + 4 + corpo;
      while (buf.size() < total) {
        ssize_t n = ::read(c, bloco, sizeof bloco);
        if (n <= 0) {
          ::close(c);
          return;
        }
        buf.append(bloco, static_cast<std::size_t>(n));
      }
      buf.erase(0, total);
      if (::write(c, kResposta.data(), kResposta.size()) !=
          static_cast<ssize_t>(kResposta.size())) {
        ::close(c);
        return;
      }
      ++respostas_;
    }
  }

  int escuta_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  // Atomic because connection threads add to it while the bench thread reads it.
  std::atomic<long> respostas_{0};
  std::thread aceitar_;
  std::vector<std::thread> conexoes_;
};

// Swallows the answer's body, which libcurl would otherwise write to standard output. It must
// report the full size as handled, since a smaller number makes libcurl abort the transfer.
std::size_t descartar(char*, std::size_t t, std::size_t n, void*) {
  return t * n;
}

// ---- sections ------------------------------------------------------------------

int latencia(const fs::path& base) {
  const fs::path dirFila = novaPasta(base, "latencia_fila");
  const fs::path dirNua = novaPasta(base, "latencia_nua");
  fila::Item modelo;
  modelo.ID = "20261214T173012.123456700";
  modelo.Matricula = "12345";
  modelo.PIN = "1234";
  modelo.CapturadoEm = tempo::Agora();
  // One item is serialized in advance with the same protector, matricula and PIN lengths as the
  // punches below, so the bare side writes a file like the queue's and pays nothing for building
  // it.
  const std::string bytes = fila::serializar(*kProtetor, modelo).value();

  constexpr int kVezes = 400;
  std::vector<double> tFila, tNua;
  int falhas = 0;
  for (int i = 0; i < kVezes; ++i) {
    // Alternate which goes first, so neither always follows the other's
    // flush.
    for (int lado = 0; lado < 2; ++lado) {
      // Even rounds run the queue first and odd rounds the bare write. For i = 1, lado 0 compares
      // true with false and takes the bare branch, then lado 1 compares false with false and takes
      // the queue.
      if ((lado == 0) == (i % 2 == 0)) {
        const auto t0 = Relogio::now();
        if (!fila::Enfileirar(dirFila, *kProtetor, "12345", "1234", tempo::Agora())) ++falhas;
        tFila.push_back(ms(Relogio::now() - t0));
      } else {
        const auto t0 = Relogio::now();
        // A new name each round makes the rename add a folder entry, as a new punch does, instead
        // of replacing the previous file.
        if (!bancada::EscritaNua(dirNua, std::to_string(i) + ".json", bytes)) ++falhas;
        tNua.push_back(ms(Relogio::now() - t0));
      }
    }
  }
  const double f50 = percentil(tFila, 0.5), f99 = percentil(tFila, 0.99);
  const double n50 = percentil(tNua, 0.5), n99 = percentil(tNua, 0.99);
  std::printf(
      "Enfileirar vs bare durable write (%d each, %zu-byte file):\n"
      "  Enfileirar p50 %.3f ms  p99 %.3f ms\n"
      "  bare       p50 %.3f ms  p99 %.3f ms\n"
      "  ratio      p50 %.2fx    p99 %.2fx   (aim <= 1.3x)\n",
      kVezes, bytes.size(), f50, f99, n50, n99, f50 / n50, f99 / n99);
  return falhas;
}

// Writes N queue files quickly (no flush: this is set-up, not the subject).
bool prepararFila(const fs::path& dir, int n) {
  const tempo::Instante inicio = tempo::Agora();
  for (int i = 0; i < n; ++i) {
    fila::Item item;
    item.CapturadoEm = inicio;
    // Instants step by one microsecond because the id, and so the file name, comes from them; a
    // repeated id would overwrite another item's file and leave fewer than `n`.
    item.CapturadoEm.utc += std::chrono::microseconds(i);
    item.ID = tempo::FormatoID(item.CapturadoEm);
    // Starting at 100000 and 1000 keeps the widths constant, so the bodies are of like size: item
    // 9000 has matricula 109000 and its PIN is back at 1000.
    item.Matricula = std::to_string(100000 + i);
    item.PIN = std::to_string(1000 + i % 9000);
    auto bytes = fila::serializar(*kProtetor, item);
    if (!bytes) return false;
    FILE* f = std::fopen(fila::caminho(dir, item.ID).c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  return true;
}

// Each round fills a fresh folder, then times the bare loop and the synchronization pass over the
// same punches against one Backend. The bodies are built before either runs, because the pass
// empties the folder. The Backend is declared first and so destroyed last, after the clients that
// connect to it.
int dreno(const fs::path& base, int n) {
  Backend backend;
  config::Config cfg;
  cfg.BackendURL = backend.URL();
  cfg.TerminalToken = "tok_3f9a2c7e1b";
  const std::string endereco = sincronizacao::EnderecoBackend(cfg.BackendURL);
  int falhas = 0;

  std::vector<double> tPassagem, tNua;
  for (int rodada = 0; rodada < 4; ++rodada) {
    const fs::path dir = novaPasta(base, "dreno");
    if (!prepararFila(dir, n)) return 1;
    ::sync();

    // The same bodies, built from the same items, for the bare loop.
    std::vector<std::string> corpos;
    {
      auto itens = fila::Listar(dir, *kProtetor);
      if (!itens) return 1;
      for (const auto& i : *itens) corpos.push_back(sincronizacao::CorpoFormulario(cfg, i));
    }

    auto nua = [&] {
      CURL* h = curl_easy_init();
      curl_slist* cab =
          curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
      // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" with larger bodies.
      // The Backend never sends the interim 100 answer, so libcurl would sit out its timeout
      // before posting the body.
      cab = curl_slist_append(cab, "Expect:");
      curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &descartar);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      // The Backend's count runs on through all rounds, so each side checks the difference it
      // made, which must be exactly `n`.
      const long antes = backend.Respostas();
      const auto t0 = Relogio::now();
      for (const auto& c : corpos) {
        // libcurl keeps this pointer without copying the bytes, so `corpos` must stay untouched
        // until the perform returns. Reusing one handle is what keeps the connection alive between
        // posts.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.size()));
        if (curl_easy_perform(h) != CURLE_OK) ++falhas;
      }
      tNua.push_back(ms(Relogio::now() - t0));
      curl_slist_free_all(cab);
      curl_easy_cleanup(h);
      if (backend.Respostas() - antes != n) ++falhas;
    };

    auto passagem = [&] {
      // The client and the Sincronizador are new for each pass and built before the clock starts.
      // The three log callbacks do nothing, so logging is not in the figure.
      auto cliente = std::make_shared<sincronizacao::ClienteHTTP>();
      auto nada = [](std::string_view) {};
      sincronizacao::Sincronizador s(
          cliente, [dir]() -> Resultado<fs::path> { return dir; }, kProtetor,
          sincronizacao::Registro{nada, nada, nada});
      const long antes = backend.Respostas();
      const auto t0 = Relogio::now();
      s.passar(cfg);
      tPassagem.push_back(ms(Relogio::now() - t0));
      // A pass counts as good only if the backend answered `n` requests and the queue is then
      // empty; a fast pass that left punches behind is a failure.
      if (backend.Respostas() - antes != n || fila::Contar(dir, *kProtetor) != 0) ++falhas;
    };
    // Alternate which goes first, so load drift hits both alike.
    if (rodada % 2 == 0) {
      nua();
      passagem();
    } else {
      passagem();
      nua();
    }
  }
  // Where the pass's time goes: its parts, each alone.
  char partes[256] = {};
  {
    const fs::path dir = novaPasta(base, "dreno");
    if (!prepararFila(dir, n)) return 1;
    ::sync();
    auto t0 = Relogio::now();
    // The items stay in memory for the two parts below, so sending and removing are timed without
    // reading the folder again.
    auto itens = fila::Listar(dir, *kProtetor);
    const double tListar = ms(Relogio::now() - t0);
    if (!itens) return 1;
    sincronizacao::ClienteHTTP cliente;
    t0 = Relogio::now();
    for (const auto& i : *itens) {
      if (!cliente.enviar(cfg, i)) ++falhas;
    }
    const double tEnviar = ms(Relogio::now() - t0);
    t0 = Relogio::now();
    for (const auto& i : *itens) {
      // The files are unlinked without a flush each, and the single ConfirmarRemocoes after the
      // loop covers them all. Flushing once per file would measure something else than the one
      // folder flush reported.
      if (!arquivo::RemoverSemSincronizar(fila::caminho(dir, i.ID))) ++falhas;
    }
    if (!fila::ConfirmarRemocoes(dir)) ++falhas;
    const double tRemover = ms(Relogio::now() - t0);
    std::snprintf(partes, sizeof partes,
                  "  parts alone: Listar %.0f ms, ClienteHTTP::enviar %.0f ms, unlinks + one "
                  "folder flush %.0f ms\n",
                  tListar, tEnviar, tRemover);
  }
  // The fourth-round median is the third smallest. Milliseconds * 1000 / n gives microseconds per
  // punch: 500 ms over 10000 punches is 50 us.
  const double p = mediana(tPassagem), b = mediana(tNua);
  std::printf(
      "drain of %d punches to a keep-alive backend on 127.0.0.1 (median of 4):\n"
      "  pass (list, send, remove) %.0f ms (%.1f us/punch)\n"
      "  bare libcurl loop         %.0f ms (%.1f us/punch)\n"
      "  ratio %.2fx   (aim <= 1.25x)\n%s",
      n, p, p * 1000 / n, b, b * 1000 / n, p / b, partes);
  return falhas;
}

int contar(const fs::path& base, int n) {
  const fs::path dir = novaPasta(base, "contar");
  if (!prepararFila(dir, n)) return 1;
  ::sync();
  // "{} +" hands many names to each cat, so the figure is mostly reading and not one process per
  // file. The pattern picks the item files by their extension.
  const std::string comando =
      "find '" + dir.string() + "' -name '*.json' -exec cat {} + > /dev/null";
  int falhas = 0;
  std::vector<double> tContar, tCat;
  for (int i = 0; i < 7; ++i) {  // the first rounds warm the cache for both
    auto t0 = Relogio::now();
    // The result is checked as well as timed: a count other than `n` is a failure, so skipping
    // files cannot pass for speed.
    if (fila::Contar(dir, *kProtetor) != n) ++falhas;
    tContar.push_back(ms(Relogio::now() - t0));
    t0 = Relogio::now();
    if (std::system(comando.c_str()) != 0) ++falhas;
    tCat.push_back(ms(Relogio::now() - t0));
  }
  // Also against reading the same files in this process (no fork, no exec):
  // what the parse and the PIN recovery add to the reads themselves.
  std::vector<double> tLer;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Relogio::now();
    long lidos = 0;
    char buf[4096];
    // Counts every entry it can open, so the folder must hold nothing but the `n` item files for
    // the check on `lidos` to pass. The bytes are read to the end and dropped.
    for (const auto& e : fs::directory_iterator(dir)) {
      int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
      ++lidos;
    }
    tLer.push_back(ms(Relogio::now() - t0));
    if (lidos != n) ++falhas;
  }
  const double c = mediana(tContar), f = mediana(tCat), l = mediana(tLer);
  std::printf(
      "Contar of %d item files vs find -exec cat (median of 7, warm cache):\n"
      "  Contar %.0f ms   cat %.0f ms   ratio %.2fx   (aim <= 2x)\n"
      "  (bare open/read/close loop in this process %.0f ms: Contar is %.2fx of it)\n",
      n, c, f, c / f, l, c / l);
  return falhas;
}

// Gives every punch the same instant, so the time alone cannot tell the files apart. If two
// punches took one name, one would replace the other and fewer than 1600 distinct ids would come
// back.
int concorrencia(const fs::path& base) {
  const fs::path dir = novaPasta(base, "concorrencia");
  const tempo::Instante congelado = tempo::Agora();
  std::atomic<int> erros{0};
  const auto t0 = Relogio::now();
  {
    // The jthreads join when this block closes, so the Listar below runs after the last Enfileirar
    // has returned.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Thread t uses matriculas from t * 1000 to t * 1000 + 199, so thread 3 covers 3000 to
          // 3199 and no two threads share one.
          if (!fila::Enfileirar(dir, *kProtetor, std::to_string(t * 1000 + i), "1", congelado))
            ++erros;
        }
      });
    }
  }
  auto itens = fila::Listar(dir, *kProtetor);
  std::set<std::string> ids;
  // When Listar fails the set stays empty, and 0 against the expected 1600 makes the section fail.
  if (itens) {
    for (const auto& i : *itens) ids.insert(i.ID);
  }
  std::printf("8 threads x 200 at one instant: %.0f ms, %zu distinct files, %d errors\n",
              ms(Relogio::now() - t0), ids.size(), erros.load());
  return (ids.size() != 1600 || erros != 0) ? 1 : 0;
}

int quedas(const fs::path& base) {
  int total = 2000;
  if (const char* v = std::getenv("ZUNARO_FILA_QUEDAS")) total = std::atoi(v);
  std::mt19937 aleatorio(std::random_device{}());
  // The delay before the kill is random, from 0 to 4 ms, so that over many rounds it lands at
  // different points of the helper's work.
  std::uniform_int_distribution<int> microssegundos(0, 4000);
  long confirmados = 0, rasgados = 0, perdidos = 0, temporarios = 0, mortos = 0;
  const auto t0 = Relogio::now();
  for (int q = 0; q < total; ++q) {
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
      total, mortos, ms(Relogio::now() - t0) / 1000, confirmados, rasgados, perdidos, temporarios);
  // Torn files and lost punches fail the run, and so does a round in which the helper did not die
  // by the kill, since it proved nothing. Temporary files left behind are printed but do not count
  // as a failure.
  return (rasgados || perdidos || mortos != total) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Called while the program still has one thread, before the sections start theirs and create
  // curl handles.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_fila";
  std::set<std::string> secoes;
  // Section names start at the second argument, so choosing a section means giving the folder too.
  // With none named, `quer` accepts them all.
  for (int i = 2; i < argc; ++i) secoes.insert(argv[i]);
  auto quer = [&](const char* s) { return secoes.empty() || secoes.count(s) > 0; };
  int n = 10000;
  if (const char* v = std::getenv("ZUNARO_FILA_ITENS")) n = std::atoi(v);

  int falhas = 0;
  if (quer("latencia")) falhas += latencia(base);
  if (quer("dreno")) falhas += dreno(base, n);
  if (quer("contar")) falhas += contar(base, n);
  if (quer("concorrencia")) falhas += concorrencia(base);
  if (quer("quedas")) falhas += quedas(base);
  // Removes the whole base folder, including one given on the command line, so that argument must
  // name a folder kept for this bench alone.
  fs::remove_all(base);
  std::printf("%s\n", falhas == 0 ? "all checks passed" : "CHECKS FAILED");
  return falhas == 0 ? 0 : 1;
}
