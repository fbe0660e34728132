// Get-PnpDevice's output, read the way PowerShell prints it. Portable: only
// the program that prints it is Windows's.
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "leitores/leitores.hpp"

namespace zunaro::leitores {

namespace {

constexpr std::string_view kMarcaDeOrdem = "\xEF\xBB\xBF";

bool espaco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view aparar(std::string_view s) {
  while (!s.empty() && espaco(s.front())) s.remove_prefix(1);
  while (!s.empty() && espaco(s.back())) s.remove_suffix(1);
  return s;
}

Resultado<DispositivoDetectado> lerDispositivo(const json::Valor& objeto) {
  DispositivoDetectado d;
  Status s = json::ParaCadaMembro(objeto, [&](std::string_view nome, const json::Valor& v) {
    if (json::MesmoNome(nome, "FriendlyName")) return json::Atribuir(nome, v, d.NomeAmigavel);
    if (json::MesmoNome(nome, "Manufacturer")) return json::Atribuir(nome, v, d.Fabricante);
    if (json::MesmoNome(nome, "InstanceId")) return json::Atribuir(nome, v, d.InstanceID);
    if (json::MesmoNome(nome, "Status")) return json::Atribuir(nome, v, d.Status);
    return Status{};
  });
  if (!s) return Falha(s.error());
  return d;
}

}  // namespace

Resultado<std::vector<DispositivoDetectado>> LerDispositivosPnp(std::string_view saida) {
  saida = aparar(saida);
  // Windows PowerShell 5.1, told to write UTF-8 to the console, may put a
  // byte order mark before what it writes into a pipe; it is no part of the
  // text.
  if (saida.starts_with(kMarcaDeOrdem)) saida = aparar(saida.substr(kMarcaDeOrdem.size()));
  if (saida.empty() || saida == "null") return std::vector<DispositivoDetectado>{};

  std::string texto;
  if (saida.front() == '[') {
    texto.assign(saida);
  } else {
    // One device comes as a bare object.
    texto.reserve(saida.size() + 2);
    texto.append("[").append(saida).append("]");
  }
  auto documento = json::Ler(texto);
  if (!documento) return Falha(documento.error());
  std::vector<DispositivoDetectado> dispositivos;
  dispositivos.reserve(documento->lista().size());
  for (const auto& elemento : documento->lista()) {
    auto d = lerDispositivo(elemento);
    if (!d) return Falha(d.error());
    dispositivos.push_back(std::move(*d));
  }
  return dispositivos;
}

}  // namespace zunaro::leitores
