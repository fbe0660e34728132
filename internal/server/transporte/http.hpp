#pragma once
// What a request handler sees and writes. Deliberately free of Boost.Beast so
// handlers compile fast and can be tested without sockets; the listeners
// translate to and from the wire. Handlers run off the I/O threads, so a
// handler may block (a capture waits for a finger, a query runs a child
// process) without delaying any other request; only routes registered as
// immediate (answered from memory, never waiting) run on the I/O thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contexto/contexto.hpp"

namespace zunaro::server {

// Header fields in order of arrival; names compare without regard to case.
class Cabecalhos {
 public:
  // Replaces every field of that name by one field.
  void Definir(std::string_view nome, std::string_view valor);
  void Adicionar(std::string_view nome, std::string_view valor);
  void Remover(std::string_view nome);
  // The first field of that name.
  std::optional<std::string_view> Obter(std::string_view nome) const;
  const std::vector<std::pair<std::string, std::string>>& Todos() const { return campos_; }

 private:
  std::vector<std::pair<std::string, std::string>> campos_;
};

struct Requisicao {
  std::string metodo;    // as received, e.g. "GET"
  std::string alvo;      // request target as received: path and query
  std::string caminho;   // percent-decoded path, no query
  std::string consulta;  // raw query without "?" (may be empty)
  Cabecalhos cabecalhos;
  std::string corpo;
  // The body was larger than the route's cap; `corpo` then holds nothing.
  bool corpoGrandeDemais = false;
  // Ends when the client goes away or the service stops. Never null.
  std::shared_ptr<contexto::Contexto> contexto = contexto::Contexto::Novo();
  // Both ends of the connection as "ip:port" (empty outside a listener).
  std::string enderecoLocal;
  std::string enderecoRemoto;
};

struct Resposta {
  int status = 200;
  Cabecalhos cabecalhos;
  std::string corpo;
};

// Every handler writes the whole answer into the Resposta.
using Handler = std::function<void(Resposta&, const Requisicao&)>;

// The plain error reply: drops any Content-Length set so far, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the status,
// the message and one line feed.
void responderErro(Resposta& w, std::string_view mensagem, int status);

namespace detalhe {
// Header field names are equal when they differ at most in the case of ASCII
// letters.
bool mesmoNome(std::string_view a, std::string_view b) noexcept;
}  // namespace detalhe

}  // namespace zunaro::server
