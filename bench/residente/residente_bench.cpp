// The agent as a resident process, without a display: how long from its
// start until both listeners answer a request (the HTTPS one "GET /status"
// over TLS, the settings one "GET /"), with its certificate already on disk,
// and how much memory it keeps resident once idle. Each run starts the built
// agent in a throwaway home; the first, unmeasured, makes the certificate.
//
//   bench_residente [--rodadas N] [--agente PATH]
//
// The listeners use the agent's fixed ports (47200 and 47201): run it where
// no other agent does, e.g. in a network namespace of its own
// (bench/residente.sh does).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

namespace {

namespace fs = std::filesystem;
namespace apoio = zunaro::apoio;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

constexpr int kPortaHTTPS = 47200;
constexpr int kPortaConfig = 47201;

int conectar(int porta) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval t{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  return fd;
}

bool respostaHTTP(std::string_view r) {
  return r.starts_with("HTTP/1.1 ") || r.starts_with("HTTP/1.0 ");
}

// One plain request; true once a status line comes back.
bool respondeHTTP(int porta) {
  int fd = conectar(porta);
  if (fd < 0) return false;
  const std::string_view pedido = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = false;
  if (send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size())) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ok = n > 0 && respostaHTTP(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(fd);
  return ok;
}

// One TLS handshake and "GET /status"; true once a status line comes back.
bool respondeHTTPS(SSL_CTX* ctx, int porta) {
  int fd = conectar(porta);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "127.0.0.1");
  bool ok = false;
  if (SSL_connect(ssl) == 1) {
    const std::string_view pedido =
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, pedido.data(), static_cast<int>(pedido.size())) > 0) {
      char buf[64];
      int n = SSL_read(ssl, buf, sizeof buf);
      ok = n > 0 && respostaHTTP(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  SSL_free(ssl);
  close(fd);
  ERR_clear_error();
  return ok;
}

long campo(const std::string& texto, std::string_view nome) {
  std::istringstream in(texto);
  for (std::string linha; std::getline(in, linha);) {
    if (linha.starts_with(nome)) return std::atol(linha.c_str() + nome.size());
  }
  return -1;
}

struct Rodada {
  double ms = 0;   // start to both answering
  long rssKb = 0;  // idle, without a display
  long pssKb = 0;
  long anonKb = 0;
};

std::vector<std::string> ambiente(const fs::path& raiz) {
  auto env = apoio::AmbienteSem({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "HOME"},
                                {"XDG_"});
  for (const auto& [nome, valor] : apoio::PastasDeUsuario(raiz)) env.push_back(nome + "=" + valor);
  return env;
}

// Starts the agent and waits for both listeners; with `medirMemoria`, lets it
// settle and reads /proc before stopping it.
std::optional<Rodada> rodar(const fs::path& agente, const fs::path& raiz, SSL_CTX* ctx,
                            bool medirMemoria, std::chrono::seconds espera) {
  const auto inicio = Relogio::now();
  apoio::Processo p({agente.string()}, ambiente(raiz), raiz / "agente.txt");
  if (p.Erro() != 0) return std::nullopt;
  std::optional<Relogio::time_point> https, config;
  while ((!https || !config) && Relogio::now() - inicio < 30s) {
    if (!p.Vivo()) break;
    if (!https && respondeHTTPS(ctx, kPortaHTTPS)) https = Relogio::now();
    if (!config && respondeHTTP(kPortaConfig)) config = Relogio::now();
    if (!https || !config) std::this_thread::sleep_for(1ms);
  }
  if (!https || !config) {
    std::fprintf(stderr, "o agente não respondeu:\n%s\n",
                 apoio::LerArquivo(raiz / "agente.txt").c_str());
    return std::nullopt;
  }
  Rodada r;
  r.ms = std::chrono::duration<double, std::milli>(std::max(*https, *config) - inicio).count();
  if (medirMemoria) {
    std::this_thread::sleep_for(espera);
    const std::string proc = "/proc/" + std::to_string(p.Pid());
    r.rssKb = campo(apoio::LerArquivo(proc + "/status"), "VmRSS:");
    const std::string rollup = apoio::LerArquivo(proc + "/smaps_rollup");
    r.pssKb = campo(rollup, "Pss:");
    r.anonKb = campo(rollup, "Anonymous:");
  }
  p.Parar(SIGTERM);
  return r;
}

template <class T>
T mediana(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path agente = ZUNARO_AGENTE;
  int rodadas = 7;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--rodadas" && i + 1 < argc) {
      rodadas = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--agente" && i + 1 < argc) {
      agente = argv[++i];
    } else {
      std::fprintf(stderr, "uso: %s [--rodadas N] [--agente CAMINHO]\n", argv[0]);
      return 2;
    }
  }
  apoio::PastaTemporaria pasta("bench_residente_");
  if (pasta.Caminho().empty()) return 1;
  const fs::path raiz = pasta.Caminho();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // the agent's own self-signed certificate

  // The first start makes the configuration, the keys and the certificate.
  if (!rodar(agente, raiz, ctx, false, 0s)) return 1;

  std::vector<double> ms;
  std::vector<long> rss, pss, anon;
  for (int i = 0; i < rodadas; ++i) {
    // Memory on every other run only: the settling time would dominate.
    const bool memoria = i % 2 == 0;
    auto r = rodar(agente, raiz, ctx, memoria, 5s);
    if (!r) return 1;
    ms.push_back(r->ms);
    std::printf("rodada %d: início %.1f ms", i + 1, r->ms);
    if (memoria) {
      rss.push_back(r->rssKb);
      pss.push_back(r->pssKb);
      anon.push_back(r->anonKb);
      std::printf("  VmRSS %ld kB  Pss %ld kB  Anonymous %ld kB", r->rssKb, r->pssKb, r->anonKb);
    }
    std::printf("\n");
  }
  SSL_CTX_free(ctx);
  const double msMed = mediana(ms);
  const double mb = static_cast<double>(mediana(rss)) / 1024.0;
  std::printf("mediana início: %.1f ms (mín %.1f, máx %.1f)\n", msMed,
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
  std::printf("mediana memória sem tela: VmRSS %.1f MB  Pss %.1f MB  Anonymous %.1f MB\n", mb,
              static_cast<double>(mediana(pss)) / 1024.0,
              static_cast<double>(mediana(anon)) / 1024.0);
  // Machine-readable, for bench/residente.sh.
  std::printf("LINHA memoria_sem_tela_mb %.2f\n", mb);
  std::printf("LINHA inicio_ms %.1f\n", msMed);
  return 0;
}
