/*
 * Keeps header fields as a plain list searched from the front, and builds the plain-text error
 * answer on top of it.
 */
#include "server/transporte/http.hpp"

#include <algorithm>

#include "erro/ascii.hpp"

namespace zunaro::server {

namespace {
// A browser's request carries about a dozen fields.
constexpr std::size_t kCamposTipicos = 16;
}  // namespace

namespace detalhe {

bool mesmoNome(std::string_view a, std::string_view b) noexcept {
  return ascii::IguaisSemCaixa(a, b);
}

}  // namespace detalhe

void Cabecalhos::Definir(std::string_view nome, std::string_view valor) {
  // The old fields go first, so the new one lands at the end of the list. Neither argument may be
  // a view into this list, since the removal would invalidate it.
  Remover(nome);
  Adicionar(nome, valor);
}

void Cabecalhos::Adicionar(std::string_view nome, std::string_view valor) {
  // One allocation for the usual fields rather than one per doubling.
  if (campos_.capacity() == 0) campos_.reserve(kCamposTipicos);
  campos_.emplace_back(std::string(nome), std::string(valor));
}

void Cabecalhos::Remover(std::string_view nome) {
  std::erase_if(campos_, [&](const auto& c) { return detalhe::mesmoNome(c.first, nome); });
}

// The view points into campos_ and holds only until the list is next changed.
std::optional<std::string_view> Cabecalhos::Obter(std::string_view nome) const {
  for (const auto& [n, v] : campos_) {
    if (detalhe::mesmoNome(n, nome)) return std::string_view(v);
  }
  return std::nullopt;
}

void responderErro(Resposta& w, std::string_view mensagem, int status) {
  // A length set for an earlier body would not fit the message written below.
  w.cabecalhos.Remover("Content-Length");
  w.cabecalhos.Definir("Content-Type", "text/plain; charset=utf-8");
  w.cabecalhos.Definir("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.corpo.assign(mensagem);
  w.corpo += '\n';
}

}  // namespace zunaro::server
