// The figures a user of the terminal page meets, each printed as a ratio
// against the bare thing in one run, on this machine:
//   marcar - POST /marcar over one keep-alive TLS connection, backend
//            unreachable (the punch is queued), p50 and p99, against a bare
//            durable write (create, write, fsync, rename, folder fsync) of
//            the same bytes in a sibling folder, and against its floor: that
//            write plus a GET /status round trip through the same client;
//            the three interleaved so disk and load drift hit all alike;
//   status - GET /status req/s (wrk, 2 threads, 32 connections, TLS) against
//            nginx with 2 workers serving the same bytes with the agent's
//            certificate; runs alternate;
//   dreno  - N punches queued through the running agent while the backend is
//            down; the backend (nginx, `return 200` with the success object)
//            comes up and one more punch arrives: the time until the queue
//            folder holds no item, against a bare libcurl keep-alive loop
//            posting the same bodies to the same nginx, and against that
//            loop with the queue's move of a copy of an item file into its
//            hidden folder per posted body, on a thread beside it.
// Run through bench/comparar.sh, or by hand on a release build:
//   bench_desempenho [secao...]   (ZUNARO_DRENO_ITENS: N, default 1000;
//                                  ZUNARO_MARCAR_VEZES: punches, default 400)

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/escrita_nua.hpp"
#include "apoio/processo.hpp"
#include "apoio/servico_local.hpp"
#include "config/config.hpp"
#include "fila/fila.hpp"
#include "logger/logger.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace fs = std::filesystem;
using namespace zunaro;
using Relogio = std::chrono::steady_clock;
using bancada::Rodar;

namespace {

double ms(Relogio::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

int envInt(const char* nome, int padrao) {
  const char* v = std::getenv(nome);
  return v ? std::atoi(v) : padrao;
}

// A port nobody listens on right now.
std::uint16_t portaLivre() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Item files in the queue folder (what the user counts as pending).
long itensNaPasta(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  long n = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view nome = e->d_name;
    if (e->d_type == DT_REG && nome.size() > 5 && nome.ends_with(".json") && nome[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// Waits until the queue folder holds no item, without reading a folder of a
// thousand names every few milliseconds while the drain shares the cores:
// it counts the items that leave (moved or deleted, seen through inotify)
// and reads the folder only once `itens` have left, or when there is no
// watch. Returns false after two minutes.
class EsperaFilaVazia {
 public:
  EsperaFilaVazia(const fs::path& dir, long itens) : dir_(dir), faltam_(itens) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_DELETE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~EsperaFilaVazia() {
    if (fd_ >= 0) close(fd_);
  }
  bool Esperar() {
    const auto t0 = Relogio::now();
    while (Relogio::now() - t0 < std::chrono::seconds(120)) {
      if (fd_ >= 0) contarSaidas();
      if ((fd_ < 0 || faltam_ <= 0) && itensNaPasta(dir_) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  void contarSaidas() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        const std::string_view nome = e->len > 0 ? std::string_view(e->name) : std::string_view();
        if (e->mask & IN_Q_OVERFLOW) {
          faltam_ = 0;  // lost count: the folder itself decides
        } else if (nome.size() > 5 && nome.ends_with(".json") && nome[0] != '.') {
          --faltam_;
        }
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  fs::path dir_;
  long faltam_;
  int fd_ = -1;
};

// ---- nginx as a child ------------------------------------------------------------

class Nginx {
 public:
  // `servidor` is the body of one server block.
  Nginx(const fs::path& raiz, std::string_view nome, int workers, const std::string& servidor)
      : raiz_(raiz / std::string(nome)) {
    fs::create_directories(raiz_);
    std::ofstream(raiz_ / "nginx.conf") << fmt::format(
        "daemon off; worker_processes {1}; pid {0}/nginx.pid; error_log {0}/nginx.err;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{ access_log off; keepalive_requests 1000000; client_body_temp_path {0};\n"
        " proxy_temp_path {0}; fastcgi_temp_path {0}; uwsgi_temp_path {0}; scgi_temp_path {0};\n"
        " server {{ {2} }} }}\n",
        raiz_.string(), workers, servidor);
    processo_ = std::make_unique<apoio::Processo>(
        std::vector<std::string>{"nginx", "-c", (raiz_ / "nginx.conf").string()},
        apoio::AmbienteSem({}), raiz_ / "nginx.txt");
    // The pid file comes after the listening socket.
    ok_ = processo_->Erro() == 0 &&
          apoio::Aguardar([&] { return fs::exists(raiz_ / "nginx.pid") || !processo_->Vivo(); },
                          std::chrono::seconds(10)) &&
          processo_->Vivo();
    if (!ok_) fmt::print(stderr, "nginx não iniciou (veja {})\n", (raiz_ / "nginx.err").string());
  }
  ~Nginx() {
    if (processo_) processo_->Parar(SIGTERM);
    std::error_code ec;
    fs::remove(raiz_ / "nginx.pid", ec);
  }
  bool Ok() const { return ok_; }

 private:
  fs::path raiz_;
  std::unique_ptr<apoio::Processo> processo_;
  bool ok_ = false;
};

// ---- a keep-alive TLS client of the agent ----------------------------------------------

class ClienteTLS {
 public:
  explicit ClienteTLS(std::uint16_t porta) : porta_(porta) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~ClienteTLS() {
    if (ssl_) SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool Ok() const { return ok_; }

  // One POST /marcar; its status code, or 0 when the exchange failed.
  int Marcar(std::string_view matricula) {
    const std::string corpo = fmt::format(R"({{"matricula":"{}","pin":"4567"}})", matricula);
    return Trocar(fmt::format(
        "POST /marcar HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        porta_, corpo.size(), corpo));
  }

  // One GET /status; its status code, or 0 when the exchange failed.
  int Status() {
    return Trocar(fmt::format("GET /status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", porta_));
  }

 private:
  int Trocar(const std::string& pedido) {
    if (SSL_write(ssl_, pedido.data(), static_cast<int>(pedido.size())) <= 0) return 0;
    std::string r;
    char bloco[16384];
    // The answers carry a Content-Length; read until the body ends.
    for (;;) {
      int n = SSL_read(ssl_, bloco, sizeof bloco);
      if (n <= 0) return 0;
      r.append(bloco, static_cast<std::size_t>(n));
      auto fim = r.find("\r\n\r\n");
      if (fim == std::string::npos) continue;
      auto cl = r.find("Content-Length: ");
      if (cl == std::string::npos) return 0;
      std::size_t tamanho = std::strtoul(r.c_str() + cl + 16, nullptr, 10);
      if (r.size() >= fim + 4 + tamanho) break;
    }
    return std::atoi(r.c_str() + 9);
  }

  std::uint16_t porta_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

std::unique_ptr<bancada::ServicoLocal> agente(std::string_view nome, std::uint16_t backend) {
  auto local = bancada::ServicoLocal::Preparar(nome);
  if (!local) return nullptr;
  config::Config c = *local->Config().Atual();
  c.TerminalToken = "tok_3f9a2c7e1b";
  c.BackendURL = fmt::format("http://127.0.0.1:{}", backend);
  if (!local->Config().Salvar(c)) return nullptr;
  if (!local->Iniciar()) return nullptr;
  return local;
}

// ---- sections --------------------------------------------------------------------------

int marcar() {
  const int vezes = envInt("ZUNARO_MARCAR_VEZES", 400);
  auto local = agente("bench_desempenho_marcar", portaLivre());
  if (!local) return 1;
  ClienteTLS cliente(local->PortaHTTPS());
  if (!cliente.Ok()) return 1;
  const fs::path nua = local->Raiz() / "nua";
  fs::create_directories(nua);
  int falhas = 0;
  // Warm up the connection and learn the bytes of one queued item.
  for (int i = 0; i < 10; ++i) falhas += cliente.Marcar("123456") != 200;
  std::string bytes;
  for (const auto& e : fs::directory_iterator(local->Fila())) {
    if (e.path().extension() == ".json") {
      std::ifstream f(e.path());
      bytes.assign(std::istreambuf_iterator<char>(f), {});
      break;
    }
  }
  // The punch's floor: what no punch can do without, a round trip through
  // the same client (GET /status, answered from memory) and the durable
  // write of its file. The three take turns, so disk and load drift hit
  // them alike.
  std::vector<double> tMarcar, tNua, tStatus;
  for (int i = 0; i < vezes; ++i) {
    for (int vez = 0; vez < 3; ++vez) {
      const int lado = (vez + i) % 3;
      const auto t0 = Relogio::now();
      if (lado == 0) {
        falhas += cliente.Marcar("123456") != 200;
        tMarcar.push_back(ms(Relogio::now() - t0));
      } else if (lado == 1) {
        falhas += !bancada::EscritaNua(nua, std::to_string(i) + ".json", bytes);
        tNua.push_back(ms(Relogio::now() - t0));
      } else {
        falhas += cliente.Status() != 200;
        tStatus.push_back(ms(Relogio::now() - t0));
      }
    }
  }
  const double m50 = percentil(tMarcar, 0.5), m99 = percentil(tMarcar, 0.99);
  const double n50 = percentil(tNua, 0.5), n99 = percentil(tNua, 0.99);
  const double s50 = percentil(tStatus, 0.5), s99 = percentil(tStatus, 0.99);
  fmt::print(
      "[marcar] POST /marcar (TLS keep-alive, backend down, {} punches, queue growing to {}) vs "
      "bare durable write of the same {} bytes\n"
      "  POST /marcar p50 {:.3f} ms  p99 {:.3f} ms\n"
      "  bare write   p50 {:.3f} ms  p99 {:.3f} ms\n"
      "  GET /status  p50 {:.3f} ms  p99 {:.3f} ms   (same client, from memory)\n"
      "  RATIO marcar p50 {:.2f}x  p99 {:.2f}x   (goal <= 1.5x / <= 3x)\n"
      "  RATIO marcar to its floor (GET /status + bare write) p50 {:.2f}x  p99 {:.2f}x"
      "   (goal <= 1.25x)\n",
      vezes, vezes + 10, bytes.size(), m50, m99, n50, n99, s50, s99, m50 / n50, m99 / n99,
      m50 / (s50 + n50), m99 / (s99 + n99));
  return falhas;
}

double reqPorSegundo(const std::string& saida) {
  std::smatch m;
  if (std::regex_search(saida, m, std::regex(R"(Requests/sec:\s+([\d.]+))"))) {
    return std::atof(m[1].str().c_str());
  }
  return 0;
}

int status() {
  const int segundos = envInt("ZUNARO_STATUS_SEGUNDOS", 5);
  auto local = agente("bench_desempenho_status", portaLivre());
  if (!local) return 1;
  const auto porta = local->PortaHTTPS();
  const std::string resposta = Rodar(fmt::format("curl -sk https://127.0.0.1:{}/status", porta));
  if (resposta.empty() || resposta.back() != '\n') return 1;
  const fs::path tls = local->Dados() / "tls";
  const std::uint16_t portaNginx = portaLivre();
  Nginx nginx(local->Raiz(), "nginx_status", 2,
              fmt::format("listen 127.0.0.1:{0} ssl; ssl_protocols TLSv1.2 TLSv1.3;\n"
                          "  ssl_certificate {1}/agente.crt; ssl_certificate_key {1}/agente.key;\n"
                          "  location = /status {{ default_type \"application/json; "
                          "charset=utf-8\";\n   return 200 '{2}\n'; }}",
                          portaNginx, tls.string(), resposta.substr(0, resposta.size() - 1)));
  if (!nginx.Ok()) return 1;
  auto wrk = [&](std::uint16_t p) {
    return reqPorSegundo(
        Rodar(fmt::format("wrk -t2 -c32 -d{}s https://127.0.0.1:{}/status 2>&1", segundos, p)));
  };
  std::vector<double> a, n;
  for (int rodada = 0; rodada < 2; ++rodada) {
    if (rodada % 2 == 0) {
      a.push_back(wrk(porta));
      n.push_back(wrk(portaNginx));
    } else {
      n.push_back(wrk(portaNginx));
      a.push_back(wrk(porta));
    }
  }
  const double ra = (a[0] + a[1]) / 2, rn = (n[0] + n[1]) / 2;
  fmt::print(
      "[status] GET /status, wrk -t2 -c32 TLS, {} s x 2 each, alternating\n"
      "  agent {:.0f} req/s ({:.0f}, {:.0f})   nginx 2 workers {:.0f} req/s ({:.0f}, {:.0f})\n"
      "  RATIO status {:.2f}x   (goal >= 0.9x)\n",
      segundos, ra, a[0], a[1], rn, n[0], n[1], ra / rn);
  if (ra == 0 || rn == 0) return 1;
  // The same with a queue of pending punches (the page polls while offline).
  {
    ClienteTLS cliente(porta);
    for (int i = 0; i < 500; ++i) cliente.Marcar("77");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double com = wrk(porta);
    fmt::print("  (agent with 500 punches queued: {:.0f} req/s, {:.2f}x of nginx)\n", com,
               com / rn);
  }
  return 0;
}

std::size_t descartar(char*, std::size_t t, std::size_t n, void*) {
  return t * n;
}

// Profilers see only the timed parts, not the queueing: with
// ZUNARO_PERF_CTL naming the control FIFO of `perf record --control
// fifo:... -D -1`, perf samples them; under callgrind, each timed part is
// one dump of its own.
void perf(std::string_view comando) {
#if __has_include(<valgrind/callgrind.h>)
  if (comando == "enable") CALLGRIND_ZERO_STATS;
  if (comando == "disable") CALLGRIND_DUMP_STATS;
#endif
  static const char* const fifo = std::getenv("ZUNARO_PERF_CTL");
  if (fifo == nullptr) return;
  std::ofstream(fifo) << comando << '\n';
}

// The bare keep-alive loop: posts each body to `endereco` with libcurl and
// calls `depois(i)` after the i-th answer. Returns the failed posts.
int lacoCurl(const std::string& endereco, const std::vector<std::string>& corpos,
             const std::function<void(std::size_t)>& depois) {
  int falhas = 0;
  CURL* h = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  cab = curl_slist_append(cab, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &descartar);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  for (std::size_t i = 0; i < corpos.size(); ++i) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpos[i].data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpos[i].size()));
    if (curl_easy_perform(h) != CURLE_OK) ++falhas;
    if (depois) depois(i);
  }
  curl_slist_free_all(cab);
  curl_easy_cleanup(h);
  return falhas;
}

// The least a drain that takes each delivered file out of the folder must
// do besides the exchange: the queue's own move of each file into its hidden
// folder, on a thread of its own, in batches every 2 ms, as the agent's pass
// does. Files are copies of the queue's items in a sibling folder, named by
// their ids.
class MovedorNu {
 public:
  MovedorNu(fs::path dir, std::vector<std::string> ids)
      : dir_(std::move(dir)), ids_(std::move(ids)) {
    thread_ = std::thread([this] { laco(); });
  }
  ~MovedorNu() { Juntar(); }
  void Entregue(std::size_t i) { entregues_.store(i + 1, std::memory_order_release); }
  void Juntar() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void laco() {
    std::size_t movidos = 0;
    while (movidos < ids_.size()) {
      const std::size_t ate = entregues_.load(std::memory_order_acquire);
      for (; movidos < ate; ++movidos) (void)fila::MoverEntregue(dir_, ids_[movidos]);
      if (movidos < ids_.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  fs::path dir_;
  std::vector<std::string> ids_;
  std::atomic<std::size_t> entregues_{0};
  std::thread thread_;
};

int dreno() {
  const int n = envInt("ZUNARO_DRENO_ITENS", 1000);
  const std::uint16_t portaBackend = portaLivre();
  auto local = agente("bench_desempenho_dreno", portaBackend);
  if (!local) return 1;
  const std::string servidor = fmt::format(
      "listen 127.0.0.1:{}; location = /independentes/ponto/api.php {{ "
      "default_type application/json; return 200 '{{\"success\":true}}'; }}",
      portaBackend);
  config::Config cfg = *local->Config().Atual();
  const std::string endereco = sincronizacao::EnderecoBackend(cfg.BackendURL);
  int falhas = 0;
  std::vector<double> tDreno, tNua, tNuaMovendo;
  const fs::path pastaNua = local->Raiz() / "dreno_nua";
  for (int rodada = 0; rodada < 3; ++rodada) {
    ClienteTLS cliente(local->PortaHTTPS());
    if (!cliente.Ok()) return 1;
    // Queued while the backend is down, each punch answered as the user
    // meets it.
    for (int i = 0; i < n; ++i) falhas += cliente.Marcar(std::to_string(100000 + i)) != 200;
    // The bodies the agent will send, for the bare loop (the last punch's
    // body stands in for one more of the same size).
    std::vector<std::string> corpos;
    {
      auto itens = fila::Listar(local->Fila(), local->Protetor());
      if (!itens) return 1;
      for (const auto& i : *itens) corpos.push_back(sincronizacao::CorpoFormulario(cfg, i));
      if (!corpos.empty()) corpos.push_back(corpos.back());
    }
    // Copies of the item files for the reference that also moves them.
    std::vector<std::string> idsNus;
    {
      std::error_code ec;
      fs::remove_all(pastaNua, ec);
      fs::create_directories(pastaNua);
      auto nomes = fila::ListarNomes(local->Fila());
      if (!nomes || nomes->empty()) return 1;
      // One more than queued, as for the bodies: the last punch's stand-in.
      for (std::size_t i = 0; i <= nomes->size(); ++i) {
        const std::string& origem = (*nomes)[std::min(i, nomes->size() - 1)];
        std::string id = fmt::format("{}-{}", origem, i);
        fs::copy_file(fila::caminho(local->Fila(), origem), fila::caminho(pastaNua, id), ec);
        if (ec) return 1;
        idsNus.push_back(std::move(id));
      }
    }
    Nginx backend(local->Raiz(), "nginx_backend", 1, servidor);
    if (!backend.Ok()) return 1;
    ::sync();  // what the punches left for the disk is not the drain's
    // The backend is back: the next punch is the user's, and with it the
    // whole queue goes. Timed from its answer: its own durable write is the
    // first figure's business. The end is seen every 2 ms, by counting the
    // items that leave, so the looking costs the drain little.
    EsperaFilaVazia espera(local->Fila(), itensNaPasta(local->Fila()) + 1);
    perf("enable");
    falhas += cliente.Marcar("999999") != 200;
    const auto t0 = Relogio::now();
    if (!espera.Esperar()) ++falhas;
    tDreno.push_back(ms(Relogio::now() - t0));
    perf("disable");

    perf("enable");
    const auto t1 = Relogio::now();
    falhas += lacoCurl(endereco, corpos, {});
    tNua.push_back(ms(Relogio::now() - t1));
    perf("disable");

    ::sync();
    {
      perf("enable");
      const auto t2 = Relogio::now();
      MovedorNu movedor(pastaNua, idsNus);
      falhas += lacoCurl(endereco, corpos, [&](std::size_t i) { movedor.Entregue(i); });
      movedor.Juntar();
      tNuaMovendo.push_back(ms(Relogio::now() - t2));
      perf("disable");
    }
    if (itensNaPasta(pastaNua) != 0) ++falhas;
  }
  std::error_code ec;
  fs::remove_all(pastaNua, ec);
  const double d = percentil(tDreno, 0.5), b = percentil(tNua, 0.5),
               m = percentil(tNuaMovendo, 0.5);
  fmt::print(
      "[dreno] drain of {} punches queued through the agent, backend nginx on 127.0.0.1 back "
      "(median of 3)\n"
      "  agent drain      {:.0f} ms ({:.0f} us/punch)   rounds {:.0f} {:.0f} {:.0f}\n"
      "  bare curl loop   {:.0f} ms ({:.0f} us/punch)\n"
      "  bare loop + one rename per item on a thread of its own   {:.0f} ms ({:.0f} us/punch)"
      " = {:.2f}x the bare loop\n"
      "  RATIO dreno {:.2f}x   (goal <= 1.25x); against the loop that also renames: {:.2f}x\n",
      n + 1, d, d * 1000 / (n + 1), tDreno[0], tDreno[1], tDreno[2], b, b * 1000 / (n + 1), m,
      m * 1000 / (n + 1), m / b, d / b, d / m);
  return falhas;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ::signal(SIGPIPE, SIG_IGN);
  std::set<std::string> secoes;
  for (int i = 1; i < argc; ++i) secoes.insert(argv[i]);
  auto quer = [&](const char* s) { return secoes.empty() || secoes.count(s) > 0; };
  // The agent's log as the agent has it: lines go to a file through the
  // writer thread, not to this terminal.
  const fs::path logs =
      fs::temp_directory_path() / fmt::format("bench_desempenho_logs_{}", ::getpid());
  fs::create_directories(logs);
  if (auto s = logger::Iniciar(logs); !s) return 1;
  int falhas = 0;
  if (quer("marcar")) falhas += marcar();
  if (quer("status")) falhas += status();
  if (quer("dreno")) falhas += dreno();
  logger::Fechar();
  std::error_code ec;
  fs::remove_all(logs, ec);
  fmt::print("{}\n", falhas == 0 ? "all checks passed" : fmt::format("{} CHECKS FAILED", falhas));
  return falhas == 0 ? 0 : 1;
}
