// Throughput of GET /status over TLS (wrk, 2 threads, 32 connections), the
// same bytes served by nginx with the same certificate for reference, and the
// latency of POST /marcar over one keep-alive TLS connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "apoio/servico_local.hpp"
#include "config/config.hpp"

namespace fs = std::filesystem;
using namespace zunaro;
using Relogio = std::chrono::steady_clock;
using bancada::Rodar;

namespace {

// Opens one TLS connection and sends the same request total times, each only after the previous
// answer is complete. The TCP connect and TLS handshake come before the first clock reading, so no
// sample includes them. A failed connect, handshake or read returns without printing any figures.
// total must be at least 1, because the percentiles index into the samples.
void latenciaMarcar(std::uint16_t porta, int total) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) return;
  const std::string corpo = R"({"matricula":"123","pin":"4567"})";
  const std::string pedido = fmt::format(
      "POST /marcar HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      porta, corpo.size(), corpo);
  std::vector<double> ms;
  char bloco[16384];
  for (int i = 0; i < total; ++i) {
    auto inicio = Relogio::now();
    SSL_write(ssl, pedido.data(), static_cast<int>(pedido.size()));
    std::string r;
    // Answers of this endpoint carry a Content-Length; read until the body ends.
    for (;;) {
      // One read may return only part of an answer, so the pieces gather in r and the header end
      // is searched there, where a split terminator still matches. Zero or less means the
      // connection closed or failed, which drops the whole measurement.
      int n = SSL_read(ssl, bloco, sizeof bloco);
      if (n <= 0) return;
      r.append(bloco, static_cast<std::size_t>(n));
      auto fim = r.find("\r\n\r\n");
      if (fim == std::string::npos) continue;
      auto cl = r.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", and strtoul stops at the carriage return.
      std::size_t tamanho = std::strtoul(r.c_str() + cl + 16, nullptr, 10);
      // The 4 skips the blank-line terminator: with fim at 120 and a length of 15, the answer is
      // complete at 139 bytes.
      if (r.size() >= fim + 4 + tamanho) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count());
  }
  std::sort(ms.begin(), ms.end());
  // The indexes need sorted samples. With 500 of them, p50 is element 250 and p99 element 495,
  // which leaves four at or above it.
  fmt::print("POST /marcar ({} sequenciais, TLS keep-alive): p50 {:.2f} ms, p99 {:.2f} ms\n", total,
             ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
}

}  // namespace

int main() {
  auto local = bancada::ServicoLocal::Preparar("bench_server");
  if (!local) return 1;
  const fs::path& raiz = local->Raiz();
  // A copy, so the edits below reach the store only through Salvar, which runs before Iniciar.
  config::Config c = *local->Config().Atual();
  c.TerminalToken = "token";
  c.BackendURL = "http://127.0.0.1:9";  // unreachable: punches stay queued
  (void)local->Config().Salvar(c);
  if (!local->Iniciar()) return 1;
  const auto porta = local->PortaHTTPS();

  fmt::print("== agente: GET /status ==\n{}\n",
             Rodar(fmt::format("wrk -t2 -c32 -d10s https://127.0.0.1:{}/status 2>&1", porta)));

  // nginx with the same certificate and the same answer bytes.
  const std::string status = Rodar(fmt::format("curl -sk https://127.0.0.1:{}/status", porta));
  const fs::path tls = local->Dados() / "tls";
  // The temporary stream closes at the end of this statement, so the file is complete before nginx
  // starts. Doubled braces come out as single ones. With "daemon off" nginx stays the process
  // started here, the one Vivo and Parar act on. The answer sits inside single quotes, so it must
  // contain neither a quote nor a dollar sign.
  std::ofstream(raiz / "nginx.conf") << fmt::format(
      "daemon off; worker_processes 1; pid {0}/nginx.pid; error_log {0}/nginx.err;\n"
      "events {{ worker_connections 256; }}\n"
      "http {{ access_log off; client_body_temp_path {0}; proxy_temp_path {0};\n"
      " fastcgi_temp_path {0}; uwsgi_temp_path {0}; scgi_temp_path {0};\n"
      " server {{ listen 127.0.0.1:{1} ssl; ssl_protocols TLSv1.2 TLSv1.3;\n"
      "  ssl_certificate {2}/agente.crt; ssl_certificate_key {2}/agente.key;\n"
      "  location = /status {{ default_type \"application/json; charset=utf-8\";\n"
      "   return 200 '{3}'; }} }} }}\n",
      raiz.string(), porta + 1, tls.string(), status.substr(0, status.size() - 1));
  // In the foreground, as our child: it goes with this bench however the
  // bench ends.
  apoio::Processo nginx({"nginx", "-c", (raiz / "nginx.conf").string()}, apoio::AmbienteSem({}),
                        raiz / "nginx.txt");
  // The pid file comes after the listening socket.
  if (nginx.Erro() == 0 &&
      apoio::Aguardar([&] { return fs::exists(raiz / "nginx.pid") || !nginx.Vivo(); },
                      std::chrono::seconds(10)) &&
      nginx.Vivo()) {
    fmt::print(
        "== nginx (1 worker): mesmas bytes ==\n{}\n",
        Rodar(fmt::format("wrk -t2 -c32 -d10s https://127.0.0.1:{}/status 2>&1", porta + 1)));
    nginx.Parar(SIGTERM);
  } else {
    // A missing nginx only loses the reference figures; the latency run still follows.
    fmt::print("nginx indisponível\n");
  }

  latenciaMarcar(porta, 500);
  return 0;
}
