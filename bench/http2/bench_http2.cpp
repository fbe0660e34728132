// GET /status over HTTP/2 (h2load, 4 connections, 1 and 32 streams each)
// beside the same route over HTTP/1.1 (wrk, 4 connections), in one run
// against one service. Run by hand: ./bench_http2 [seconds] (needs wrk and
// h2load).

#include <fmt/format.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "apoio/servico_local.hpp"

using zunaro::bancada::Rodar;

namespace {

std::string achar(const std::string& texto, const char* padrao) {
  std::smatch m;
  if (std::regex_search(texto, m, std::regex(padrao))) return m[1];
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = argc > 1 ? std::atoi(argv[1]) : 10;
  auto local = zunaro::bancada::ServicoLocal::Preparar("bench_http2");
  if (!local || !local->Iniciar()) return 1;
  const auto url = fmt::format("https://127.0.0.1:{}/status", local->PortaHTTPS());

  auto wrk = Rodar(fmt::format("wrk -t2 -c4 -d{}s {} 2>&1", segundos, url));
  fmt::print("HTTP/1.1 wrk -t2 -c4:        {} req/s\n", achar(wrk, R"(Requests/sec:\s+([\d.]+))"));
  for (int m : {1, 32}) {
    auto h2 = Rodar(fmt::format("h2load -t2 -c4 -m{} -D{} {} 2>&1", m, segundos, url));
    fmt::print("HTTP/2   h2load -c4 -m{:<2}:    {} req/s ({})\n", m,
               achar(h2, R"(finished in [^,]+, ([\d.]+) req/s)"),
               achar(h2, R"(status codes: ([^\n]*))"));
  }
  return 0;
}
