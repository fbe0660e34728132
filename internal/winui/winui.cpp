#include "winui/winui.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "config/padroes.hpp"
#include "erro/ascii.hpp"
#include "winui/janelas.hpp"
#include "winui/processos.hpp"
#include "winui/textos.hpp"

namespace zunaro::winui {

namespace {

TabelaJanelas& tabela() {
  // Never destroyed: watcher threads may outlive main's return.
  static auto* t = new TabelaJanelas(LancadorDoSistema(), MostrarMensagem);
  return *t;
}

std::mutex muLancador;
LancadorProgramas& lancadorAtual() {
  static auto* l = new LancadorProgramas();
  return *l;
}

Status lancar(const std::string& programa, const std::vector<std::string>& argumentos) {
  LancadorProgramas l;
  {
    std::lock_guard trava(muLancador);
    l = lancadorAtual();
  }
  return l ? l(programa, argumentos) : IniciarProcesso(programa, argumentos);
}

// `comando`: the program and the arguments that go before `alvo`.
Status abrirCom(std::span<const std::string_view> comando, std::string alvo) {
  std::vector<std::string> argumentos(comando.begin() + 1, comando.end());
  argumentos.push_back(std::move(alvo));
  return lancar(std::string(comando.front()), argumentos);
}

// Something after the scheme: a bare "http://" is no address.
bool comecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.size() > prefixo.size() && ascii::ComecaSemCaixa(texto, prefixo);
}

// Both pages are served by the settings listener, on its fixed port.
std::string paginaLocal(std::string_view caminho) {
  return "http://127.0.0.1:" + std::string(config::padroes::kPortaConfig) + std::string(caminho);
}

}  // namespace

void DefinirLancadorProgramas(LancadorProgramas lancador) {
  std::lock_guard trava(muLancador);
  lancadorAtual() = std::move(lancador);
}

void abrirJanela(std::string_view chave, std::string_view titulo, std::string_view endereco,
                 unsigned largura, unsigned altura) {
  tabela().Abrir(
      EspecJanela{std::string(chave), std::string(titulo), std::string(endereco), largura, altura});
}

void AbrirJanelaConfig() {
  abrirJanela("config", "Zunaro Ponto Agente — Configurações", paginaLocal("/"), 550, 600);
}

void AbrirJanelaTestarBiometria() {
  abrirJanela("testar_biometria", "Zunaro Ponto Agente — Testar biometria",
              paginaLocal("/testar_biometria"), 560, 640);
}

Status AbrirURL(std::string_view endereco) {
  // The default handler would open anything it knows (files, other
  // programs' schemes); this entry point is for web pages only.
  const bool web = comecaCom(endereco, "http://") || comecaCom(endereco, "https://");
  const bool limpo = std::none_of(endereco.begin(), endereco.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  if (!web || !limpo) {
    return Falha("endereço recusado (apenas http e https): " + std::string(endereco));
  }
  // A quote is no character of an address (browsers send it as %22), and
  // on Windows rundll32 would hand it over with the quoting around it.
  std::string alvo;
  for (char c : endereco) {
    if (c == '"') {
      alvo += "%22";
    } else {
      alvo.push_back(c);
    }
  }
  return abrirCom(kComandoAbrirURL, std::move(alvo));
}

Status AbrirPasta(const std::filesystem::path& pasta) {
  // Absolute, so that no folder name can be read as an option of the opener.
  std::error_code codigo;
  auto absoluta = std::filesystem::absolute(pasta, codigo);
  if (codigo) {
    return Falha(Erro::DoSistema(codigo, "localizar pasta " + arquivo::TextoUtf8(pasta)));
  }
  return abrirCom(kComandoAbrirPasta, arquivo::TextoUtf8(absoluta));
}

}  // namespace zunaro::winui
