#pragma once
// Method-and-path routing with the usual answers for what matches no route.

#include <string>
#include <string_view>
#include <vector>

#include "server/transporte/http.hpp"

namespace zunaro::server {

class Roteador {
 public:
  // `padrao` is a method, one space and a path. A path ending in "/" matches
  // every path under it; "/{$}" matches the root only; any other path matches
  // exactly. A GET route also serves HEAD.
  void Registrar(std::string_view padrao, Handler h);

  // Serves one request: the matching route, or 405 with "Allow" when the
  // path is known under other methods, or 404.
  void Servir(Resposta& w, const Requisicao& r) const;

  // The router as a handler (it must outlive the handler).
  Handler ComoHandler() const;

 private:
  enum class Tipo { Exato, Prefixo, Raiz };
  struct Rota {
    std::string metodo;
    std::string caminho;
    Tipo tipo;
    Handler handler;
  };
  static bool casa(const Rota& rota, std::string_view caminho);

  std::vector<Rota> rotas_;
};

// Splits a request target into its percent-decoded path and raw query. False
// for a target that is neither a path nor an absolute URL, or that holds a
// malformed %-escape.
bool dividirAlvo(std::string_view alvo, std::string& caminho, std::string& consulta);

}  // namespace zunaro::server
