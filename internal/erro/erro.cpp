/*
 * Builds errors and searches their chains of causes. Wrapping copies the cause's text into the new
 * message at once, while a system code stays on the error that received it, so a search has to
 * walk the chain.
 */
#include "erro/erro.hpp"

namespace zunaro {

Erro::Erro(std::string mensagem) : mensagem_(std::move(mensagem)) {}

Erro Erro::DoSistema(std::error_code codigo, std::string_view operacao) {
  std::string texto;
  if (!operacao.empty()) {
    texto.append(operacao);
    texto.append(": ");
  }
  texto.append(codigo.message());
  Erro e(std::move(texto));
  e.codigo_ = codigo;
  return e;
}

Erro Erro::DoErrno(int numero, std::string_view operacao) {
  return DoSistema(std::error_code(numero, std::generic_category()), operacao);
}

Erro Erro::Envolver(std::string_view frase, Erro causa) {
  std::string texto(frase);
  texto.append(": ");
  // The cause's text must be read here, before the move below empties it.
  texto.append(causa.mensagem_);
  Erro e(std::move(texto));
  e.causa_ = std::make_shared<const Erro>(std::move(causa));
  return e;
}

bool Erro::E(std::errc condicao) const noexcept {
  for (const Erro* e = this; e != nullptr; e = e->Causa()) {
    if (e->codigo_ && e->codigo_ == condicao) return true;
  }
  return false;
}

bool Erro::E(std::error_code codigo) const noexcept {
  for (const Erro* e = this; e != nullptr; e = e->Causa()) {
    // An empty code (value 0) matches nothing, not even another empty one.
    if (e->codigo_ && e->codigo_ == codigo) return true;
  }
  return false;
}

}  // namespace zunaro
