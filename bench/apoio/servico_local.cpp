#include "apoio/servico_local.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "config/config.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::bancada {

namespace fs = std::filesystem;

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

}  // namespace

std::unique_ptr<ServicoLocal> ServicoLocal::Preparar(std::string_view nome) {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("{}_{}", nome, ::getpid());
  std::error_code ec;
  fs::create_directories(raiz, ec);
  if (ec) {
    fmt::print(stderr, "{}: {}\n", raiz.string(), ec.message());
    return nullptr;
  }
  std::unique_ptr<ServicoLocal> local(new ServicoLocal(raiz));
  ::setenv("XDG_DATA_HOME", raiz.c_str(), 1);
  protecao::Instalar(std::make_shared<ProtetorDeBancada>());
  if (auto c = config::Carregar(); !c) {
    fmt::print(stderr, "{}\n", c.error().Mensagem());
    return nullptr;
  }
  return local;
}

bool ServicoLocal::Iniciar() {
  auto dir = config::Dir();
  if (!dir) {
    fmt::print(stderr, "{}\n", dir.error().Mensagem());
    return false;
  }
  auto s = server::Servico::Novo(*dir);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().Mensagem());
    return false;
  }
  servico_ = std::move(*s);
  auto terminou = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([servico = servico_.get(), terminou] {
    if (auto r = servico->Iniciar("0"); !r) fmt::print(stderr, "{}\n", r.error().Mensagem());
    *terminou = true;
  });
  while (servico_->PortaHTTPS() == 0 && !*terminou) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return servico_->PortaHTTPS() != 0;
}

std::uint16_t ServicoLocal::PortaHTTPS() const {
  return servico_ ? servico_->PortaHTTPS() : 0;
}

ServicoLocal::~ServicoLocal() {
  if (servico_) servico_->Parar();
  if (thread_.joinable()) thread_.join();
  servico_.reset();
  std::error_code ec;
  fs::remove_all(raiz_, ec);
}

std::string Rodar(const std::string& comando) {
  std::string saida;
  FILE* p = ::popen(comando.c_str(), "r");
  if (!p) return "falha ao executar: " + comando;
  char bloco[4096];
  while (std::size_t n = std::fread(bloco, 1, sizeof bloco, p)) saida.append(bloco, n);
  ::pclose(p);
  return saida;
}

}  // namespace zunaro::bancada
