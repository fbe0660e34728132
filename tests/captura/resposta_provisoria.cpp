// Stand-in for the server library's answer writers, used only while that
// library does not carry the capture handlers yet. It follows the documented
// contract of http.hpp: the tests compare answers byte for byte against it.

#include <algorithm>
#include <cctype>
#include <string>

#include "json/json.hpp"
#include "server/http.hpp"

namespace zunaro::server {

namespace {
bool mesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void Cabecalhos::Definir(std::string_view nome, std::string_view valor) {
  Remover(nome);
  Adicionar(nome, valor);
}

void Cabecalhos::Adicionar(std::string_view nome, std::string_view valor) {
  campos_.emplace_back(std::string(nome), std::string(valor));
}

void Cabecalhos::Remover(std::string_view nome) {
  std::erase_if(campos_, [&](const auto& c) { return mesmoNome(c.first, nome); });
}

std::optional<std::string_view> Cabecalhos::Obter(std::string_view nome) const {
  for (const auto& c : campos_) {
    if (mesmoNome(c.first, nome)) return std::string_view(c.second);
  }
  return std::nullopt;
}

void responderJSON(Resposta& w, int status, const json::Valor& valor) {
  w.cabecalhos.Definir("Content-Type", "application/json; charset=utf-8");
  w.status = status;
  w.corpo = json::Escrever(valor, json::Forma::Compacta) + "\n";
}

}  // namespace zunaro::server
