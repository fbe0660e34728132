// A small plain-HTTP server on 127.0.0.1 (ephemeral port) that serves the
// settings listener's page routes with the real handlers, for the browser
// tests, behind the listener's guard. It prints "PORTA <n>" once it listens
// and ends when its standard input closes.
//
//   servidor_paginas_teste [--leitor-com-marcacao]
//
// The data directory is the platform's (from XDG_DATA_HOME); the agent's
// parts are built as the entry builds them, except that secrets are
// protected with the tests' fake protector (no keyring in a headless run). With
// --leitor-com-marcacao the reader facility is a fake that lists one reader
// whose name holds markup; otherwise it is the real libfprint (set
// FP_VIRTUAL_IMAGE for its virtual reader).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "apoio/agente_de_teste.hpp"
#include "config/config.hpp"
#include "identificacao/registro/registro.hpp"
#include "leitores/leitores.hpp"
#include "server/acesso.hpp"
#include "server/handlers_captura.hpp"
#include "server/handlers_paginas.hpp"

namespace {

using namespace zunaro;

class CancelamentoNulo : public leitores::Cancelamento {
 public:
  void Cancelar() override {}
};

class LeitorComMarcacao : public leitores::Biblioteca {
 public:
  Status Carregar() override { return {}; }
  Resultado<std::vector<leitores::Leitor>> Listar() override {
    leitores::Leitor l;
    l.nome = "<img src=x onerror=\"document.title='xss'\"><b>Leitor & Cia</b>";
    l.driver = "<i>drv</i>";
    l.idDispositivo = "1";
    l.captura = true;
    return std::vector<leitores::Leitor>{l};
  }
  std::shared_ptr<leitores::Cancelamento> NovoCancelamento() override {
    return std::make_shared<CancelamentoNulo>();
  }
  std::expected<void, leitores::FalhaLeitor> Abrir(const leitores::Leitor&,
                                                   leitores::Cancelamento&) override {
    return std::unexpected(
        leitores::FalhaLeitor{leitores::FalhaLeitor::Tipo::Geral, "<script>x</script> 4: busy"});
  }
  std::expected<leitores::Imagem, leitores::FalhaLeitor> Capturar(
      const leitores::Leitor&, leitores::Cancelamento&) override {
    return leitores::Imagem{};
  }
  void Fechar(const leitores::Leitor&) override {}
};

server::Handler rota(const agente::Partes& partes, const std::string& metodo,
                     const std::string& caminho) {
  auto com = [&partes](auto h) {
    return [&partes, h](server::Resposta& w, const server::Requisicao& r) { h(partes, w, r); };
  };
  if (metodo == "GET" && caminho == "/") return com(&server::handlerPaginaConfig);
  if (metodo == "POST" && caminho == "/config") return com(&server::handlerSalvarConfig);
  if (metodo == "GET" && caminho == "/testar_biometria")
    return server::handlerPaginaTestarBiometria;
  if (metodo == "GET" && caminho == "/diagnostico_biometria") {
    return com(&server::handlerDiagnosticoBiometria);
  }
  if (metodo == "POST" && caminho == "/testar_captura") {
    return [&partes](server::Resposta& w, const server::Requisicao& r) {
      server::handlerTestarCaptura(partes, w, r);
    };
  }
  if (metodo == "POST" && caminho == "/testar_captura_winbio") {
    return [&partes](server::Resposta& w, const server::Requisicao& r) {
      server::handlerTestarCapturaWinBio(partes, w, r);
    };
  }
  return nullptr;
}

void atender(const server::Handler& servir, int fd) {
  std::string dados;
  char buf[65536];
  std::size_t fimCab;
  while ((fimCab = dados.find("\r\n\r\n")) == std::string::npos) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    dados.append(buf, static_cast<std::size_t>(n));
  }
  server::Requisicao r;
  std::string cab = dados.substr(0, fimCab);
  auto linhaFim = cab.find("\r\n");
  std::string linha = cab.substr(0, linhaFim);
  auto e1 = linha.find(' '), e2 = linha.rfind(' ');
  r.metodo = linha.substr(0, e1);
  r.alvo = linha.substr(e1 + 1, e2 - e1 - 1);
  auto q = r.alvo.find('?');
  r.caminho = r.alvo.substr(0, q);
  if (q != std::string::npos) r.consulta = r.alvo.substr(q + 1);
  std::size_t tamanho = 0;
  for (std::size_t i = linhaFim; i != std::string::npos && i < cab.size();) {
    auto prox = cab.find("\r\n", i + 2);
    std::string campo =
        cab.substr(i + 2, prox == std::string::npos ? std::string::npos : prox - i - 2);
    auto dp = campo.find(':');
    if (dp != std::string::npos) {
      std::string nome = campo.substr(0, dp), valor = campo.substr(dp + 1);
      while (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
      r.cabecalhos.Adicionar(nome, valor);
      if (strcasecmp(nome.c_str(), "Content-Length") == 0) tamanho = std::stoul(valor);
    }
    i = prox;
  }
  r.corpo = dados.substr(fimCab + 4);
  while (r.corpo.size() < tamanho) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    r.corpo.append(buf, static_cast<std::size_t>(n));
  }
  server::Resposta w;
  servir(w, r);
  std::string saida = "HTTP/1.1 " + std::to_string(w.status) + " X\r\n";
  for (const auto& [n, v] : w.cabecalhos.Todos()) saida += n + ": " + v + "\r\n";
  saida += "Content-Length: " + std::to_string(w.corpo.size()) + "\r\nConnection: close\r\n\r\n";
  saida += w.corpo;
  for (std::size_t enviado = 0; enviado < saida.size();) {
    auto n = ::send(fd, saida.data() + enviado, saida.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;
    enviado += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto dados = config::Dir();
  if (!dados) {
    std::cerr << "pasta de dados: " << dados.error().Mensagem() << "\n";
    return 1;
  }
  std::shared_ptr<leitores::Biblioteca> bib = leitores::BibliotecaDoSistema();
  if (argc > 1 && std::string(argv[1]) == "--leitor-com-marcacao") {
    bib = std::make_shared<LeitorComMarcacao>();
  }
  // Lives until the process ends (std::_Exit below): request threads use it.
  auto* agente = new apoio::AgenteDeTeste(
      *dados, {nullptr, std::nullopt, identificacao::ProvedorDosFabricantes(), bib});
  if (auto c = agente->config.Carregar(); !c) {
    std::cerr << "configuração: " << c.error().Mensagem() << "\n";
    return 1;
  }
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tam = sizeof end;
  if (::bind(s, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&end), &tam) != 0) {
    std::perror("escutar");
    return 1;
  }
  std::cout << "PORTA " << ntohs(end.sin_port) << std::endl;
  const agente::Partes& partes = agente->partes;
  // Behind the settings listener's own guard, so the browser meets its
  // refusals and its headers. Whose connection it is the guard cannot ask
  // here (this server keeps no connection ends): every peer counts as ours.
  const std::uint16_t porta = ntohs(end.sin_port);
  auto* servir = new server::Handler(server::protegerConfig(
      [porta] { return porta; },
      [&partes](server::Resposta& w, const server::Requisicao& r) {
        if (auto h = rota(partes, r.metodo, r.caminho)) {
          h(w, r);
        } else {
          server::responderErro(w, "404 page not found", 404);
        }
      },
      [](std::string_view, std::string_view) -> Resultado<bool> { return true; }));
  std::thread([s, servir] {
    while (true) {
      int c = ::accept(s, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([c, servir] {
        atender(*servir, c);
        ::close(c);
      }).detach();
    }
  }).detach();
  // Ends when the test closes our standard input.
  std::string lixo;
  while (std::getline(std::cin, lixo)) {
  }
  std::_Exit(0);
}
