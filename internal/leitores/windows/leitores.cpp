// NOT YET THE WINDOWS FACILITY: a stand-in until detection through Windows
// PowerShell (Get-PnpDevice) and the generic test through the Windows
// Biometric Framework (winbio.dll) are written. Every operation answers that
// the facility is not available, the way a Windows without winbio.dll would:
// detection fails (the reader test page shows the warning with an empty
// list) and the generic test fails with the "winbio.dll não encontrada"
// text. Nothing is loaded or started.
#include "leitores/leitores.hpp"

namespace zunaro::leitores {

namespace {

constexpr std::string_view kAindaNao =
    "a detecção de leitores e o teste genérico ainda não estão disponíveis nesta versão do agente";

class CancelamentoNenhum final : public Cancelamento {
 public:
  void Cancelar() override {}
};

class BibliotecaIndisponivel final : public Biblioteca {
 public:
  Status Carregar() override { return Falha(Erro(std::string(kAindaNao))); }
  Resultado<std::vector<Leitor>> Listar() override { return Falha(Erro(std::string(kAindaNao))); }
  std::shared_ptr<Cancelamento> NovoCancelamento() override {
    return std::make_shared<CancelamentoNenhum>();
  }
  std::expected<void, FalhaLeitor> Abrir(const Leitor&, Cancelamento&) override {
    return std::unexpected(FalhaLeitor{FalhaLeitor::Tipo::Geral, std::string(kAindaNao)});
  }
  std::expected<Imagem, FalhaLeitor> Capturar(const Leitor&, Cancelamento&) override {
    return std::unexpected(FalhaLeitor{FalhaLeitor::Tipo::Geral, std::string(kAindaNao)});
  }
  void Fechar(const Leitor&) override {}
};

}  // namespace

std::shared_ptr<Biblioteca> BibliotecaDoSistema() {
  static const std::shared_ptr<Biblioteca> unica = std::make_shared<BibliotecaIndisponivel>();
  return unica;
}

std::shared_ptr<Biblioteca> BibliotecaDoArquivo(std::string) {
  return std::make_shared<BibliotecaIndisponivel>();
}

}  // namespace zunaro::leitores
