// Get-PnpDevice's output as the reader takes it. Portable: runs in the Linux
// and the Windows builds alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "leitores/leitores.hpp"
#include "leitores/saidas_pnp.hpp"

namespace zunaro::leitores {
namespace {

using ::testing::HasSubstr;

using Dispositivos = std::vector<DispositivoDetectado>;

// Feeds text in the shape of the device query's output to LerDispositivosPnp and checks the
// devices or the error that come back. Accepted inputs run from blank output and null to a bare
// object, a list and text after a byte order mark; rejected ones are malformed or wrongly typed.
// This matcher compares a device's four text fields at once, so a list can be checked in order
// with ElementsAre.
MATCHER_P4(Dispositivo, nome, fabricante, instancia, status, "") {
  return arg.NomeAmigavel == nome && arg.Fabricante == fabricante && arg.InstanceID == instancia &&
         arg.Status == status;
}

const char* const kSynaptics = "USB\\VID_06CB&PID_00BD\\A1B2C3D4E5F6";

TEST(SaidaPnp, NadaOuNuloEhNenhumDispositivo) {
  // The byte order mark is dropped before the text is judged blank, so a mark alone, or followed
  // by a line end, counts as no output.
  for (std::string_view s : {saidas::kNenhum, saidas::kSoLinha, saidas::kNulo,
                             std::string_view(" \t\r\n null \n"), std::string_view("\xEF\xBB\xBF"),
                             std::string_view("\xEF\xBB\xBF\r\n"), std::string_view("[]")}) {
    auto r = LerDispositivosPnp(s);
    ASSERT_TRUE(r) << "\"" << s << "\": " << r.error().Mensagem();
    EXPECT_TRUE(r->empty()) << s;
  }
}

TEST(SaidaPnp, UmObjetoSoltoEhUmDispositivo) {
  auto r = LerDispositivosPnp(saidas::kUmDispositivo);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_THAT(*r,
              ::testing::ElementsAre(Dispositivo("Synaptics WBDI", "Synaptics", kSynaptics, "OK")));
  // The same object inside a list reads the same.
  auto lista = LerDispositivosPnp("[" + std::string(saidas::kUmDispositivo) + "]");
  // The saved object ends in CRLF, which here falls between the object and the closing bracket and
  // must be skipped as whitespace.
  ASSERT_TRUE(lista) << lista.error().Mensagem();
  EXPECT_THAT(*lista,
              ::testing::ElementsAre(Dispositivo("Synaptics WBDI", "Synaptics", kSynaptics, "OK")));
}

TEST(SaidaPnp, VariosNaOrdemImpressaComNomesNaoAscii) {
  auto r = LerDispositivosPnp(saidas::kDoisDispositivos);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_THAT(*r,
              ::testing::ElementsAre(Dispositivo("Synaptics WBDI", "Synaptics", kSynaptics, "OK"),
                                     Dispositivo("Leitor biométrico João — Área 1", "",
                                                 "USB\\VID_1C7A&PID_0603\\5&2A3B4C&0&1", "Error")));
}

TEST(SaidaPnp, MarcaDeOrdemAntesDoJsonNaoAtrapalha) {
  auto r = LerDispositivosPnp(saidas::kComMarcaDeOrdem);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_THAT(*r, ::testing::ElementsAre(Dispositivo("Digital Persona U.are.U 4500", "HID Global",
                                                     "USB\\VID_05BA&PID_000A\\{5A3B}", "OK")));
}

TEST(SaidaPnp, MembrosPelaRegraDoLeitorJson) {
  struct Caso {
    const char* nome;
    std::string_view entrada;
    Dispositivos esperado;
  };
  // A null inside a list keeps its place as a device with four empty fields, so [null,{...}] gives
  // two devices, whereas null alone gives an empty list. Repeated names also match without regard
  // to case: friendlyName overrides the earlier FriendlyName.
  const Caso casos[] = {
      {"nomes sem distinção de caixa",
       R"({"friendlyname":"A","MANUFACTURER":"B","instanceID":"C","status":"OK"})",
       {{"A", "B", "C", "OK"}}},
      {"ausentes e nulos ficam vazios",
       R"([{"FriendlyName":"A"},{"Status":null,"FriendlyName":null}])",
       {{"A", "", "", ""}, {"", "", "", ""}}},
      {"outros membros são ignorados",
       R"({"FriendlyName":"A","Class":"Biometric","Present":true,"Extra":{"x":[1,2]}})",
       {{"A", "", "", ""}}},
      {"elemento nulo é um dispositivo vazio",
       R"([null,{"FriendlyName":"A"}])",
       {{"", "", "", ""}, {"A", "", "", ""}}},
      {"escapes \\u viram UTF-8",
       R"({"FriendlyName":"Jo\u00e3o \u003cb\u003e"})",
       {{"João <b>", "", "", ""}}},
      {"o último de nomes repetidos vale",
       R"({"FriendlyName":"A","friendlyName":"B"})",
       {{"B", "", "", ""}}},
  };
  for (const auto& c : casos) {
    auto r = LerDispositivosPnp(c.entrada);
    ASSERT_TRUE(r) << c.nome << ": " << r.error().Mensagem();
    // Must stop on a difference in size, because the loop below indexes esperado with positions
    // taken from r.
    ASSERT_EQ(r->size(), c.esperado.size()) << c.nome;
    for (std::size_t i = 0; i < r->size(); ++i) {
      EXPECT_THAT((*r)[i], Dispositivo(c.esperado[i].NomeAmigavel, c.esperado[i].Fabricante,
                                       c.esperado[i].InstanceID, c.esperado[i].Status))
          << c.nome << ", elemento " << i;
    }
  }
}

TEST(SaidaPnp, OQueNaoEhAListaFalhaComAMensagemDoLeitorJson) {
  struct Caso {
    const char* nome;
    std::string_view entrada;
    const char* trecho;  // part of the message, when it names something of ours
  };
  // A complete object followed by more than whitespace is refused as a whole, not read up to the
  // extra text. In the last row \xC3 opens a two-byte UTF-8 sequence that \x28 cannot continue.
  const Caso casos[] = {
      {"texto de erro do PowerShell", saidas::kTextoDeErro, ""},
      {"membro de outro tipo", R"({"FriendlyName":"A","Status":0})", "Status"},
      {"membro lista", R"({"Manufacturer":["x"]})", "Manufacturer"},
      {"elemento que não é objeto", R"([{"FriendlyName":"A"},1])", "objeto"},
      {"texto solto", R"("Synaptics")", "objeto"},
      {"JSON cortado", R"([{"FriendlyName":"A")", ""},
      {"lixo depois do objeto", R"({"FriendlyName":"A"} x)", ""},
      {"dois objetos soltos", R"({"FriendlyName":"A"}{"FriendlyName":"B"})", ""},
      {"UTF-8 inválido", "{\"FriendlyName\":\"\xC3\x28\"}", ""},
  };
  for (const auto& c : casos) {
    auto r = LerDispositivosPnp(c.entrada);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_FALSE(r.error().Mensagem().empty()) << c.nome;
    // An empty trecho is found in any string, so for those rows the check above is the one that
    // counts.
    EXPECT_THAT(r.error().Mensagem(), HasSubstr(c.trecho)) << c.nome;
  }
}

}  // namespace
}  // namespace zunaro::leitores
