// Whatever Windows PowerShell (or something in its place) prints, the device
// reader answers with a list or an error, never a crash; white space around
// the output changes nothing; and the devices it gives, written back as
// PowerShell's JSON, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "leitores/leitores.hpp"

namespace {

using zunaro::leitores::DispositivoDetectado;
using zunaro::leitores::LerDispositivosPnp;

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "fuzz_pnp: %s\n", o_que);
  std::abort();
}

bool iguais(const std::vector<DispositivoDetectado>& a,
            const std::vector<DispositivoDetectado>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].NomeAmigavel != b[i].NomeAmigavel || a[i].Fabricante != b[i].Fabricante ||
        a[i].InstanceID != b[i].InstanceID || a[i].Status != b[i].Status) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  namespace json = zunaro::json;
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto lidos = LerDispositivosPnp(texto);
  auto comEspacos = LerDispositivosPnp(" \r\n\t" + std::string(texto) + "\r\n ");
  if (lidos.has_value() != comEspacos.has_value()) falhar("espaços em volta mudaram o resultado");
  if (!lidos) {
    if (lidos.error().Mensagem().empty()) falhar("erro sem mensagem");
    return 0;
  }
  if (!iguais(*lidos, *comEspacos)) falhar("espaços em volta mudaram os dispositivos");

  json::Lista lista;
  for (const auto& d : *lidos) {
    lista.emplace_back(json::Objeto{{"FriendlyName", d.NomeAmigavel},
                                    {"Manufacturer", d.Fabricante},
                                    {"InstanceId", d.InstanceID},
                                    {"Status", d.Status}});
  }
  auto relidos =
      LerDispositivosPnp(json::Escrever(json::Valor(std::move(lista)), json::Forma::Compacta));
  if (!relidos) falhar("os dispositivos escritos de volta não releem");
  if (!iguais(*lidos, *relidos)) falhar("os dispositivos escritos de volta releem diferentes");
  return 0;
}
