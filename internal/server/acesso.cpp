#include "server/acesso.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "erro/ascii.hpp"

namespace zunaro::server {

namespace {

bool metodoSeguro(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS";
}

bool permitido(std::uint16_t p, const Requisicao& r, const MesmoUsuario& mesmoUsuario) {
  std::string_view host = r.cabecalhos.Obter("Host").value_or("");
  if (!ascii::IguaisSemCaixa(host, fmt::format("127.0.0.1:{}", p)) &&
      !ascii::IguaisSemCaixa(host, fmt::format("localhost:{}", p))) {
    return false;
  }
  // Even a GET from another site is refused: some of these pages start work
  // (the reader detection runs a child process), and any site could make
  // the browser ask for them. Ports do not count in a site, so a page on
  // another loopback port is "same-site" and refused too.
  if (auto site = r.cabecalhos.Obter("Sec-Fetch-Site");
      site &&
      (ascii::IguaisSemCaixa(*site, "cross-site") || ascii::IguaisSemCaixa(*site, "same-site"))) {
    return false;
  }
  if (!metodoSeguro(r.metodo)) {
    if (auto origem = r.cabecalhos.Obter("Origin")) {
      if (*origem != fmt::format("http://127.0.0.1:{}", p) &&
          *origem != fmt::format("http://localhost:{}", p)) {
        return false;
      }
    }
  }
  auto mesmo = mesmoUsuario ? mesmoUsuario(r.enderecoLocal, r.enderecoRemoto)
                            : Resultado<bool>(Falha("sem verificação de usuário"));
  return mesmo && *mesmo;
}

}  // namespace

Handler protegerConfig(std::function<std::uint16_t()> porta, Handler h, MesmoUsuario mesmoUsuario) {
  return [porta = std::move(porta), h = std::move(h), mesmoUsuario = std::move(mesmoUsuario)](
             Resposta& w, const Requisicao& r) {
    if (permitido(porta(), r, mesmoUsuario)) {
      h(w, r);
    } else {
      responderErro(w, "acesso negado", 403);
    }
    cabecalhosDeProtecao(w);
  };
}

void cabecalhosDeProtecao(Resposta& w) {
  w.cabecalhos.Definir("X-Frame-Options", "DENY");
  if (!w.cabecalhos.Obter("Content-Security-Policy")) {
    w.cabecalhos.Definir("Content-Security-Policy", kPoliticaPadrao);
  }
}

}  // namespace zunaro::server
