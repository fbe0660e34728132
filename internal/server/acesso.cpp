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

}  // namespace

Handler protegerConfig(std::function<std::uint16_t()> porta, Handler h, MesmoUsuario mesmoUsuario) {
  return [porta = std::move(porta), h = std::move(h), mesmoUsuario = std::move(mesmoUsuario)](
             Resposta& w, const Requisicao& r) {
    auto negar = [&] { responderErro(w, "acesso negado", 403); };
    const std::uint16_t p = porta();
    std::string_view host = r.cabecalhos.Obter("Host").value_or("");
    if (!ascii::IguaisSemCaixa(host, fmt::format("127.0.0.1:{}", p)) &&
        !ascii::IguaisSemCaixa(host, fmt::format("localhost:{}", p))) {
      return negar();
    }
    if (!metodoSeguro(r.metodo)) {
      if (auto origem = r.cabecalhos.Obter("Origin")) {
        if (*origem != fmt::format("http://127.0.0.1:{}", p) &&
            *origem != fmt::format("http://localhost:{}", p)) {
          return negar();
        }
      }
      if (auto site = r.cabecalhos.Obter("Sec-Fetch-Site");
          site && ascii::IguaisSemCaixa(*site, "cross-site")) {
        return negar();
      }
    }
    auto mesmo = mesmoUsuario ? mesmoUsuario(r.enderecoLocal, r.enderecoRemoto)
                              : Resultado<bool>(Falha("sem verificação de usuário"));
    if (!mesmo || !*mesmo) return negar();
    h(w, r);
  };
}

}  // namespace zunaro::server
