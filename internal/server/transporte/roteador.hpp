#pragma once
// Method-and-path routing with the usual answers for what matches no route.

#include <functional>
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
  // The same for a handler that answers from memory and never waits, so it
  // may run on the I/O thread that read the request, as long as `quando`
  // (when given) says so at that moment.
  void RegistrarImediato(std::string_view padrao, Handler h, std::function<bool()> quando = {});

  // Whether the request's handler may run on the I/O thread: an immediate
  // route's, or the router's own 404 and 405 answers.
  bool Imediato(const Requisicao& r) const;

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
    bool imediato = false;
    std::function<bool()> quando;
  };
  static bool casa(const Rota& rota, std::string_view caminho);
  // The route that serves the request, or null; `permitidos` (when given)
  // gets the methods of every route whose path matches.
  const Rota* achar(const Requisicao& r, std::vector<std::string>* permitidos) const;

  std::vector<Rota> rotas_;
};

// Splits a request target into its percent-decoded path and raw query. False
// for a target that is neither a path nor an absolute URL, or that holds a
// malformed %-escape.
bool dividirAlvo(std::string_view alvo, std::string& caminho, std::string& consulta);

}  // namespace zunaro::server
