// GET /status over HTTP/2 (h2load, 4 connections, 1 and 32 streams each)
// beside the same route over HTTP/1.1 (wrk, 4 connections), in one run
// against one service. Run by hand: ./bench_http2 [seconds] (needs wrk and
// h2load).

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "protecao/protecao.hpp"
#include "server/server.hpp"

namespace fs = std::filesystem;
using namespace zunaro;

namespace {

class ProtetorDeBancada : public protecao::Protetor {
 public:
  Resultado<std::string> Proteger(std::string_view claro) const override {
    return std::string(protecao::kPrefixo) + std::string(claro);
  }
  Resultado<std::string> Desproteger(std::string_view p) const override {
    return std::string(p.substr(protecao::kPrefixo.size()));
  }
};

std::string rodar(const std::string& comando) {
  std::string saida;
  FILE* p = ::popen(comando.c_str(), "r");
  if (!p) return "falha ao executar: " + comando;
  char bloco[4096];
  while (std::size_t n = std::fread(bloco, 1, sizeof bloco, p)) saida.append(bloco, n);
  ::pclose(p);
  return saida;
}

std::string achar(const std::string& texto, const char* padrao) {
  std::smatch m;
  if (std::regex_search(texto, m, std::regex(padrao))) return m[1];
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = argc > 1 ? std::atoi(argv[1]) : 10;
  const fs::path raiz = fs::temp_directory_path() / fmt::format("bench_http2_{}", ::getpid());
  fs::create_directories(raiz);
  ::setenv("XDG_DATA_HOME", raiz.c_str(), 1);
  protecao::Instalar(std::make_shared<ProtetorDeBancada>());
  if (!config::Carregar()) return 1;
  auto s = server::Servico::Novo(*config::Dir());
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().Mensagem());
    return 1;
  }
  auto& servico = **s;
  std::thread t([&] { (void)servico.Iniciar("0"); });
  while (servico.PortaHTTPS() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto url = fmt::format("https://127.0.0.1:{}/status", servico.PortaHTTPS());

  auto wrk = rodar(fmt::format("wrk -t2 -c4 -d{}s {} 2>&1", segundos, url));
  fmt::print("HTTP/1.1 wrk -t2 -c4:        {} req/s\n", achar(wrk, R"(Requests/sec:\s+([\d.]+))"));
  for (int m : {1, 32}) {
    auto h2 = rodar(fmt::format("h2load -t2 -c4 -m{} -D{} {} 2>&1", m, segundos, url));
    fmt::print("HTTP/2   h2load -c4 -m{:<2}:    {} req/s ({})\n", m,
               achar(h2, R"(finished in [^,]+, ([\d.]+) req/s)"),
               achar(h2, R"(status codes: ([^\n]*))"));
  }
  servico.Parar();
  t.join();
  fs::remove_all(raiz);
  return 0;
}
