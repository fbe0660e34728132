/*
 * Runs the agent's service inside a bench process and clears up after it. Preparar creates a
 * folder and loads the settings into it, Iniciar then builds the service from partes_ and runs it
 * on thread_, and the destructor undoes both. Settings, queue and synchronization share one data
 * folder and one protector, so what one part writes another can read back. Rodar stands apart and
 * just captures what a shell command prints.
 */
#include "apoio/servico_local.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "arquivo/arquivo.hpp"
#include "config/config.hpp"
#include "leitores/leitores.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::bancada {

namespace fs = std::filesystem;

namespace {

class ProtetorDeBancada : public protecao::Protetor {
 public:
  Resultado<std::string> Proteger(std::string_view claro) const override {
    return std::string(protecao::kPrefixo) + std::string(claro);
  }
  // Cuts off the prefix by length without comparing it, so `p` must be text that Proteger
  // produced.
  Resultado<std::string> Desproteger(std::string_view p) const override {
    return std::string(p.substr(protecao::kPrefixo.size()));
  }
};

// As config::FilaDir finds the platform's folder: the data folder and the
// queue folder inside it, each created, level by level, when missing.
Resultado<fs::path> pastaDaFila(const fs::path& dados) {
  if (auto s = arquivo::CriarPastas(dados); !s) return Falha(s.error());
  const fs::path fila = dados / "fila_offline";
  if (auto s = arquivo::CriarPastas(fila); !s) return Falha(s.error());
  return fila;
}

}  // namespace

// Members initialize in the order the class declares them: dados_ needs raiz_, and partes_ needs
// config_ and sincronizacao_. The lambdas capture `this`, which stays valid because the object
// lives on the heap and cannot be copied.
ServicoLocal::ServicoLocal(fs::path raiz)
    : raiz_(std::move(raiz)),
      dados_(raiz_ / "dados"),
      protetor_(std::make_shared<ProtetorDeBancada>()),
      config_(protetor_, [this]() -> Resultado<fs::path> { return dados_; }),
      sincronizacao_(
          std::make_shared<sincronizacao::ClienteHTTP>(), [this] { return pastaDaFila(dados_); },
          protetor_, sincronizacao::RegistroDoLogger(), [this] { return config_.Atual(); }),
      partes_{config_, [this] { return pastaDaFila(dados_); }, protetor_, sincronizacao_,
              {},      leitores::BibliotecaDoSistema()} {}

std::unique_ptr<ServicoLocal> ServicoLocal::Preparar(std::string_view nome) {
  const fs::path raiz = fs::temp_directory_path() / fmt::format("{}_{}", nome, ::getpid());
  std::error_code ec;
  fs::create_directories(raiz, ec);
  if (ec) {
    fmt::print(stderr, "{}: {}\n", raiz.string(), ec.message());
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. From here on an early return runs
  // the destructor, which deletes the folder.
  std::unique_ptr<ServicoLocal> local(new ServicoLocal(raiz));
  fs::create_directories(local->dados_, ec);
  if (auto c = local->config_.Carregar(); !c) {
    fmt::print(stderr, "{}\n", c.error().Mensagem());
    return nullptr;
  }
  return local;
}

bool ServicoLocal::Iniciar() {
  auto s = server::Servico::Novo(partes_, dados_);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().Mensagem());
    return false;
  }
  servico_ = std::move(*s);
  auto terminou = std::make_shared<std::atomic<bool>>(false);
  // The thread holds a raw pointer to the service and its own share of the flag. The flag tells
  // the wait below that Iniciar returned, so a failed start does not leave it looping for a port.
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
  // Freed only after the join, since the thread may still be inside servico->Iniciar until then.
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
