#include "server/http.hpp"

#include <algorithm>

namespace zunaro::server {

// Header names compare like JSON member names: ASCII letters without case
// (json::MesmoNome).

void Cabecalhos::Definir(std::string_view nome, std::string_view valor) {
  Remover(nome);
  Adicionar(nome, valor);
}

void Cabecalhos::Adicionar(std::string_view nome, std::string_view valor) {
  campos_.emplace_back(std::string(nome), std::string(valor));
}

void Cabecalhos::Remover(std::string_view nome) {
  std::erase_if(campos_, [&](const auto& c) { return json::MesmoNome(c.first, nome); });
}

std::optional<std::string_view> Cabecalhos::Obter(std::string_view nome) const {
  for (const auto& [n, v] : campos_) {
    if (json::MesmoNome(n, nome)) return std::string_view(v);
  }
  return std::nullopt;
}

void responderJSON(Resposta& w, int status, const json::Valor& valor) {
  w.cabecalhos.Definir("Content-Type", "application/json; charset=utf-8");
  w.status = status;
  w.corpo = json::Escrever(valor, json::Forma::Compacta);
  w.corpo += '\n';
}

void responderErro(Resposta& w, std::string_view mensagem, int status) {
  w.cabecalhos.Remover("Content-Length");
  w.cabecalhos.Definir("Content-Type", "text/plain; charset=utf-8");
  w.cabecalhos.Definir("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.corpo.assign(mensagem);
  w.corpo += '\n';
}

}  // namespace zunaro::server
