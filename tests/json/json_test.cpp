/*
 * Checks the JSON writer and reader against exact bytes, then the helpers that copy members into
 * typed fields. Values built in code are written in both forms, read back and written again, while
 * separate tables cover escapes, number types, error messages and the limits on depth and size.
 * The decoding tests send text through Ler, hand each member of the object to a callback, and let
 * Atribuir convert it or name the field that has the wrong type. Each test builds its own values,
 * so none depends on the order in which they run.
 */
#include "json/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunaro::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives n copies of s end to end, and an empty string when n is 0. With the opening of an object
// as s it produces deep nesting that is never closed.
std::string repetir(std::string_view s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Only the origins vary, so the three configuration cases differ in one member: a filled list, an
// empty list and null. The members are expected in the text in the order given here, since a plain
// Objeto is not sorted.
Valor registroConfig(Valor origens) {
  return Valor(Objeto{
      {"porta", "47200"},
      {"backend_url", "https://ponto.exemplo.com.br"},
      {"terminal_token", ""},
      {"origens_permitidas", std::move(origens)},
      {"iniciar_com_windows", true},
      {"nivel_log", "info"},
  });
}

// Both texts stand for the same valor. The test compares the writer's output with each of them and
// also feeds each to the reader, so an edit to one field usually calls for the same edit in the
// other two.
struct CasoIdaEVolta {
  const char* nome;
  Valor valor;
  std::string indentada;
  std::string compacta;
};

std::vector<CasoIdaEVolta> casosIdaEVolta() {
  return {
      {"config_duas_origens",
       registroConfig(Lista{"https://ponto.exemplo.com.br", "https://www.exemplo.com.br"}),
       "{\n"
       "  \"porta\": \"47200\",\n"
       "  \"backend_url\": \"https://ponto.exemplo.com.br\",\n"
       "  \"terminal_token\": \"\",\n"
       "  \"origens_permitidas\": [\n"
       "    \"https://ponto.exemplo.com.br\",\n"
       "    \"https://www.exemplo.com.br\"\n"
       "  ],\n"
       "  \"iniciar_com_windows\": true,\n"
       "  \"nivel_log\": \"info\"\n"
       "}",
       R"({"porta":"47200","backend_url":"https://ponto.exemplo.com.br","terminal_token":"",)"
       R"("origens_permitidas":["https://ponto.exemplo.com.br","https://www.exemplo.com.br"],)"
       R"("iniciar_com_windows":true,"nivel_log":"info"})"},
      {"config_lista_vazia", registroConfig(Lista{}),
       "{\n"
       "  \"porta\": \"47200\",\n"
       "  \"backend_url\": \"https://ponto.exemplo.com.br\",\n"
       "  \"terminal_token\": \"\",\n"
       "  \"origens_permitidas\": [],\n"
       "  \"iniciar_com_windows\": true,\n"
       "  \"nivel_log\": \"info\"\n"
       "}",
       R"({"porta":"47200","backend_url":"https://ponto.exemplo.com.br","terminal_token":"",)"
       R"("origens_permitidas":[],"iniciar_com_windows":true,"nivel_log":"info"})"},
      {"config_lista_nula", registroConfig(Valor()),
       "{\n"
       "  \"porta\": \"47200\",\n"
       "  \"backend_url\": \"https://ponto.exemplo.com.br\",\n"
       "  \"terminal_token\": \"\",\n"
       "  \"origens_permitidas\": null,\n"
       "  \"iniciar_com_windows\": true,\n"
       "  \"nivel_log\": \"info\"\n"
       "}",
       R"({"porta":"47200","backend_url":"https://ponto.exemplo.com.br","terminal_token":"",)"
       R"("origens_permitidas":null,"iniciar_com_windows":true,"nivel_log":"info"})"},
      {"item_da_fila",
       Valor(Objeto{
           {"id", "20261214T173012.123456700"},
           {"matricula", "1234"},
           {"pin", "dpapi:QUJDRA=="},
           {"capturado_em", "2026-12-14T17:30:12.1234567-03:00"},
           {"tentativas", std::int64_t{4}},
           {"ultimo_erro", "PIN inválido <b>&</b> \"x\""},
       }),
       "{\n"
       "  \"id\": \"20261214T173012.123456700\",\n"
       "  \"matricula\": \"1234\",\n"
       "  \"pin\": \"dpapi:QUJDRA==\",\n"
       "  \"capturado_em\": \"2026-12-14T17:30:12.1234567-03:00\",\n"
       "  \"tentativas\": 4,\n"
       "  \"ultimo_erro\": \"PIN inválido \\u003cb\\u003e\\u0026\\u003c/b\\u003e \\\"x\\\"\"\n"
       "}",
       R"({"id":"20261214T173012.123456700","matricula":"1234","pin":"dpapi:QUJDRA==",)"
       R"("capturado_em":"2026-12-14T17:30:12.1234567-03:00","tentativas":4,)"
       R"("ultimo_erro":"PIN inválido \u003cb\u003e\u0026\u003c/b\u003e \"x\""})"},
      {"aninhado",
       Valor(Objeto{{"a", Lista{Objeto{}, Lista{}, Objeto{{"b", Lista{1, Valor()}}}}},
                    {"c", Objeto{{"d", false}}}}),
       "{\n"
       "  \"a\": [\n"
       "    {},\n"
       "    [],\n"
       "    {\n"
       "      \"b\": [\n"
       "        1,\n"
       "        null\n"
       "      ]\n"
       "    }\n"
       "  ],\n"
       "  \"c\": {\n"
       "    \"d\": false\n"
       "  }\n"
       "}",
       R"({"a":[{},[],{"b":[1,null]}],"c":{"d":false}})"},
      {"escalares_no_topo", Valor(Lista{"x"}), "[\n  \"x\"\n]", R"(["x"])"},
      {"texto_no_topo", Valor("só"), "\"só\"", "\"só\""},
  };
}

TEST(JsonIdaEVolta, AmbasAsFormasByteABytePelosDoisLados) {
  for (const auto& c : casosIdaEVolta()) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Escrever(c.valor, Forma::Indentada), c.indentada);
    EXPECT_EQ(Escrever(c.valor, Forma::Compacta), c.compacta);
    for (const std::string& texto : {c.indentada, c.compacta}) {
      // Either form must read back to the same value, so the whitespace carries no meaning.
      // Writing the result again in both forms also fixes member order and number spelling byte
      // for byte, whatever the equality operator compares.
      auto lido = Ler(texto);
      ASSERT_TRUE(lido) << lido.error().Mensagem();
      EXPECT_EQ(*lido, c.valor);
      EXPECT_EQ(Escrever(*lido, Forma::Indentada), c.indentada);
      EXPECT_EQ(Escrever(*lido, Forma::Compacta), c.compacta);
    }
  }
}

TEST(JsonIdaEVolta, MapaOrdenaChavesPorBytes) {
  // Mapa sorts by raw bytes, so Zeta (0x5A) comes before alfa (0x61). The inner object is built
  // with Mapa as well, and its b, a come out as a, b.
  Valor m = Valor::Mapa(Objeto{{"success", false},
                               {"message", "x"},
                               {"ênfase", 1},  // 0xC3 sorts after every ASCII byte
                               {"Zeta", 2},
                               {"alfa", Valor::Mapa(Objeto{{"b", 1}, {"a", 2}})}});
  const std::string compacta =
      R"({"Zeta":2,"alfa":{"a":2,"b":1},"message":"x","success":false,"ênfase":1})";
  EXPECT_EQ(Escrever(m, Forma::Compacta), compacta);
  EXPECT_EQ(Escrever(m, Forma::Indentada),
            "{\n  \"Zeta\": 2,\n  \"alfa\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n"
            "  \"message\": \"x\",\n  \"success\": false,\n  \"ênfase\": 1\n}");
  // The text is already in sorted order, so a reader that keeps members as they appear gives an
  // object equal to the sorted one.
  auto lido = Ler(compacta);
  ASSERT_TRUE(lido);
  EXPECT_EQ(*lido, m);
}

TEST(JsonEscrita, Escapes) {
  struct Caso {
    const char* nome;
    std::string entrada;
    std::string esperado;  // without the surrounding quotes
  };
  // The control characters need an explicit length of 3, because the leading NUL would otherwise
  // end the string. The separator texts are split into pieces because b and c are hex digits, and
  // a \x escape directly before them would absorb them.
  const std::vector<Caso> casos = {
      {"curtos", "\" \\ \n \r \t \b \f", R"(\" \\ \n \r \t \b \f)"},
      {"outros_controles", std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"html", "<a href='x'>&amp;</a>", R"(\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e)"},
      {"barra_e_del_como_estao", "a/b\x7f", "a/b\x7f"},
      {"utf8_valido_como_esta", "ação € 😀 \xEF\xBF\xBD", "ação € 😀 \xEF\xBF\xBD"},
      {"separadores_js",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xE2\x80\xAA",
       "a\\u2028b\\u2029c\xE2\x80\xAA"},
      {"continuacao_sozinha", "a\x80z", R"(a\ufffdz)"},
      {"tres_bytes_truncado", "a\xE2\x82z", R"(a\ufffd\ufffdz)"},
      {"truncado_no_fim", "a\xF0\x9F\x98", R"(a\ufffd\ufffd\ufffd)"},
      {"overlong_2", "\xC0\x80", R"(\ufffd\ufffd)"},
      {"overlong_3", "\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},
      {"overlong_4", "\xF0\x80\x80\xAF", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"substituto_em_utf8", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"acima_de_10ffff", "\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"bytes_proibidos", "\xFE\xFF", R"(\ufffd\ufffd)"},
      {"invalido_seguido_de_valido", "\xC3\xC3\xA7", "\\ufffd\xC3\xA7"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Escrever(Valor(c.entrada), Forma::Compacta), "\"" + c.esperado + "\"");
    // Names go through the same rules.
    EXPECT_EQ(Escrever(Valor(Objeto{{c.entrada, 1}}), Forma::Compacta),
              "{\"" + c.esperado + "\":1}");
    // Whatever went in, what comes out is valid JSON that reads back.
    auto lido = Ler(Escrever(Valor(c.entrada), Forma::Compacta));
    // Only success is checked, not equality, because invalid bytes were replaced on the way out
    // and the original text cannot come back.
    ASSERT_TRUE(lido) << lido.error().Mensagem();
  }
}

TEST(JsonEscrita, Numeros) {
  struct Caso {
    Valor v;
    const char* esperado;
  };
  // A double with no fraction is written without a point, so 1.0 gives 1 and would read back as an
  // integer. Plain digits are used up to 1e20 and down to 0.000001; 1e21 and 1e-7 switch to an
  // exponent, which has a plus sign when positive and no padding zeros.
  const std::vector<Caso> casos = {
      {Valor(std::int64_t{0}), "0"},
      {Valor(INT64_MIN), "-9223372036854775808"},
      {Valor(UINT64_MAX), "18446744073709551615"},
      {Valor(1.0), "1"},
      {Valor(0.1), "0.1"},
      {Valor(-2.5), "-2.5"},
      {Valor(1e20), "100000000000000000000"},
      {Valor(1e21), "1e+21"},
      {Valor(1e-7), "1e-7"},
      {Valor(1.5e-300), "1.5e-300"},
      {Valor(0.000001), "0.000001"},
  };
  for (const auto& c : casos) EXPECT_EQ(Escrever(c.v, Forma::Compacta), c.esperado);
}

TEST(JsonLeitura, TiposDeNumero) {
  struct Caso {
    const char* texto;
    Valor esperado;
  };
  // An integer goes into the first type that holds it: int64, then uint64, then double. So
  // 9223372036854775807 is signed, one more is unsigned, and 18446744073709551616 becomes a
  // double. A fraction or exponent makes a double even for a whole value such as 1e2. A number too
  // small for a double reads as 0.0, while one too large is an error.
  const std::vector<Caso> casos = {
      {"9223372036854775807", Valor(INT64_MAX)},
      {"-9223372036854775808", Valor(INT64_MIN)},
      {"9223372036854775808", Valor(std::uint64_t{9223372036854775808ull})},
      {"18446744073709551615", Valor(UINT64_MAX)},
      {"18446744073709551616", Valor(18446744073709551616.0)},
      {"-9223372036854775809", Valor(-9223372036854775809.0)},
      {"-0", Valor(std::int64_t{0})},
      {"1.0", Valor(1.0)},
      {"1e2", Valor(100.0)},
      // Long decimals must land on the nearest double, or a written number
      // would read back as another one.
      {"922337206839223372068354005400", Valor(9.223372068392234e+29)},
      {"9.223372068392233e+29", Valor(9.223372068392233e+29)},
      {"1e-400", Valor(0.0)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto v = Ler(c.texto);
    ASSERT_TRUE(v) << v.error().Mensagem();
    EXPECT_EQ(*v, c.esperado);
  }
}

TEST(JsonLeitura, ObjetosGuardamMembrosEmOrdemComRepetidos) {
  auto v = Ler(R"( {"b":1, "a":2, "B":3, "b":"x"} )");
  ASSERT_TRUE(v);
  const Objeto& o = v->objeto();
  // The repeated "b" is kept at positions 0 and 3 and "B" counts as another name. The reader does
  // not pick a winner; that is left to the decoding step.
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "B");
  EXPECT_EQ(o[3].first, "b");
  EXPECT_EQ(o[3].second, Valor("x"));
}

TEST(JsonLeitura, EscapesDaEntradaViramUtf8) {
  auto v = Ler(R"("\u00e7\ud83d\ude00\u2028\/\"")");
  ASSERT_TRUE(v) << v.error().Mensagem();
  EXPECT_EQ(v->texto(), "ç😀\xE2\x80\xA8/\"");
}

TEST(JsonLeitura, Erros) {
  struct Caso {
    const char* nome;
    std::string texto;
    const char* trecho;  // expected in the message
  };
  // For trailing text and bad UTF-8 the position is a byte offset from zero: in {"a":1} x the x is
  // at 8. A syntax error on the very first character, as in <html>, is reported as 1. The deep
  // cases that lack closing brackets must still report the nesting limit, not an incomplete
  // document.
  const std::vector<Caso> casos = {
      {"vazio", "", "documento vazio"},
      {"so_espacos", " \n\t ", "documento vazio"},
      {"bom", "\xEF\xBB\xBF{}", "(BOM) no início (posição 0)"},
      {"infinito", "[1,-1e400]", "número grande demais"},
      {"texto_depois", R"({"a":1} x)", "texto após o valor (posição 8)"},
      {"dois_valores", "{}{}", "texto após o valor"},
      {"nao_termina_objeto", R"({"a":1)", "documento incompleto"},
      {"nao_termina_texto", R"("abc)", "documento incompleto"},
      {"html", "<html>erro</html>", "erro de sintaxe (posição 1)"},
      {"utf8_invalido_no_texto", "[\"a\xC3(\"]", "UTF-8 inválido (posição 3)"},
      {"substituto_em_utf8", "\"\xED\xA0\x80\"", "UTF-8 inválido (posição 1)"},
      {"substituto_solto", R"("\ud800x")", "JSON inválido"},
      {"virgula_final", "[1,]", "erro de sintaxe"},
      {"comentario", "// x\n{}", "erro de sintaxe"},
      {"aspas_simples", "{'a':1}", "erro de sintaxe"},
      {"controle_no_texto", "\"a\nb\"", "JSON inválido"},
      {"profundo_65", std::string(65, '[') + std::string(65, ']'), "aninhamento além de 64"},
      {"profundo_100k", std::string(100000, '['), "aninhamento além de 64"},
      {"profundo_objetos", repetir("{\"a\":", 20000), "aninhamento além de 64"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto v = Ler(c.texto);
    ASSERT_FALSE(v);
    // All messages share this prefix. Cases whose expected fragment is the prefix itself leave the
    // detail open.
    EXPECT_THAT(v.error().Mensagem(), StartsWith("JSON inválido: "));
    EXPECT_THAT(v.error().Mensagem(), HasSubstr(c.trecho));
  }
  // The other side of the limit: 65 nested lists are refused above, 64 must pass.
  auto fundo = Ler(std::string(64, '[') + std::string(64, ']'));
  EXPECT_TRUE(fundo) << "64 níveis cabem no limite";
}

TEST(JsonLeitura, LerPrimeiroIgnoraOQueVemDepois) {
  auto v = LerPrimeiro("{\"success\":true,\"message\":\"ok\"}\n<!-- rodapé -->{{{");
  ASSERT_TRUE(v) << v.error().Mensagem();
  EXPECT_EQ(Escrever(*v, Forma::Compacta), R"({"success":true,"message":"ok"})");
  // Ler refuses a second value after the first, as the two-object case above shows; here it is
  // simply left unread.
  EXPECT_TRUE(LerPrimeiro("[1] [2]"));
  // The first value itself must be complete and valid.
  for (const std::string& ruim :
       std::vector<std::string>{"", "  ", "{\"success\":tru", "<html>", "\xEF\xBB\xBF{}",
                                std::string("\"\xFF\"") + "{}"}) {
    SCOPED_TRACE(ruim);
    // In the last of these texts a valid {} follows the broken one, and it must not be taken in
    // its place.
    EXPECT_FALSE(LerPrimeiro(ruim));
  }
}

TEST(JsonLeitura, TamanhoLimitado) {
  // A document over the bound is refused before anything is built; the first
  // value of a longer text only needs to end within the bound.
  std::string grande = "\"" + std::string(TamanhoMaximo, 'a') + "\"";
  // With its two quotes the text is TamanhoMaximo + 2 bytes long, just over the bound.
  auto v = Ler(grande);
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().Mensagem(), HasSubstr("maior que"));
  EXPECT_FALSE(LerPrimeiro(grande));
  // The whole text is TamanhoMaximo + 3 bytes, but its first value ends at the second byte.
  EXPECT_TRUE(LerPrimeiro("{}" + std::string(TamanhoMaximo, ' ') + "x"));
}

// ---- decoding with the agent's rules

struct Cfg {
  // The texts, the flag and the list start with recognisable values, so a test can tell a field
  // that was left alone from one that was cleared.
  std::string porta = "47200";
  std::string backend = "https://padrao";
  bool iniciar = true;
  std::int64_t tentativas = 0;
  // The leading true marks the list as present. A default ListaDeTextos is an absent list, written
  // as null, and differs from a present list with no elements, written as [].
  ListaDeTextos origens{true, {"https://a", "https://b"}};
};

// Reads the text and offers each member to the field whose name matches, ignoring ASCII case. A
// reading error is passed on unchanged. The fields of c are written in place, and nothing here
// restores earlier ones when a later member is refused.
Status decodificar(std::string_view texto, Cfg& c) {
  auto doc = Ler(texto);
  if (!doc) return Falha(doc.error());
  return ParaCadaMembro(*doc, [&](std::string_view nome, const Valor& v) -> Status {
    // The name is passed on as the document spells it, so an error about "Porta" quotes that
    // spelling and not the one used for matching.
    if (MesmoNome(nome, "porta")) return Atribuir(nome, v, c.porta);
    if (MesmoNome(nome, "backend_url")) return Atribuir(nome, v, c.backend);
    if (MesmoNome(nome, "iniciar_com_windows")) return Atribuir(nome, v, c.iniciar);
    if (MesmoNome(nome, "tentativas")) return Atribuir(nome, v, c.tentativas);
    if (MesmoNome(nome, "origens_permitidas")) return Atribuir(nome, v, c.origens);
    // An unknown name counts as success, so extra members do not make a document fail.
    return {};
  });
}

TEST(JsonDecodificacao, UltimaOcorrenciaVenceEmQualquerCaixa) {
  Cfg c;
  ASSERT_TRUE(decodificar(R"({"porta":"1","PORTA":"2","Porta":"3","desconhecido":[1,{}],
      "ORIGENS_PERMITIDAS":["x"],"origens_permitidas":null,"Iniciar_Com_Windows":false})",
                          c));
  // Three spellings reach the same field one after another, and the last value stays. In the same
  // way the list first receives "x" and is then made absent by the null.
  EXPECT_EQ(c.porta, "3");
  EXPECT_FALSE(c.iniciar);
  EXPECT_EQ(c.origens, ListaDeTextos{});
  EXPECT_EQ(c.backend, "https://padrao");
  EXPECT_TRUE(MesmoNome("ABC_z", "abc_Z"));
  EXPECT_FALSE(MesmoNome("porta", "portas"));
  EXPECT_FALSE(MesmoNome("\xC3\x87", "\xC3\xA7")) << "only ASCII letters fold";
}

TEST(JsonDecodificacao, NuloDeixaOCampoMasTornaListaAusente) {
  Cfg c;
  ASSERT_TRUE(decodificar(
      R"({"porta":null,"backend_url":null,"iniciar_com_windows":null,"tentativas":null})", c));
  EXPECT_EQ(c.porta, "47200");
  EXPECT_EQ(c.backend, "https://padrao");
  EXPECT_TRUE(c.iniciar);
  // The first document does not name the list at all, which leaves it as it was; only an explicit
  // null makes it absent.
  EXPECT_EQ(c.origens, (ListaDeTextos{true, {"https://a", "https://b"}}));

  ASSERT_TRUE(decodificar(R"({"origens_permitidas":[]})", c));
  // c still held two origins before this call, so an empty result shows that assignment replaces
  // the list and does not append to it.
  EXPECT_EQ(c.origens, (ListaDeTextos{true, {}}));
  EXPECT_EQ(Escrever(ParaValor(c.origens), Forma::Compacta), "[]");
  ASSERT_TRUE(decodificar(R"({"origens_permitidas":null})", c));
  EXPECT_EQ(c.origens, ListaDeTextos{});
  EXPECT_EQ(Escrever(ParaValor(c.origens), Forma::Compacta), "null");
  ASSERT_TRUE(decodificar(R"({"origens_permitidas":["a",null]})", c));
  // A null element keeps its place as an empty text, so the list still has two entries.
  EXPECT_EQ(c.origens, (ListaDeTextos{true, {"a", ""}}));

  Cfg nulo;
  EXPECT_TRUE(decodificar("null", nulo)) << "a null document decodes nothing";
}

TEST(JsonDecodificacao, TiposErradosNomeiamOCampo) {
  struct Caso {
    const char* texto;
    const char* mensagem;
  };
  const std::vector<Caso> casos = {
      {R"({"porta":47200})", R"(campo "porta": esperado texto, recebido número)"},
      {R"({"Porta":true})", R"(campo "Porta": esperado texto, recebido booleano)"},
      {R"({"iniciar_com_windows":"true"})",
       R"(campo "iniciar_com_windows": esperado booleano, recebido texto)"},
      {R"({"tentativas":1.0})",
       R"(campo "tentativas": esperado número inteiro, recebido número real)"},
      {R"({"tentativas":1e2})",
       R"(campo "tentativas": esperado número inteiro, recebido número real)"},
      {R"({"tentativas":9223372036854775808})",
       R"(campo "tentativas": número 9223372036854775808 fora do intervalo de inteiro de 64 bits)"},
      {R"({"tentativas":"1"})", R"(campo "tentativas": esperado número inteiro, recebido texto)"},
      {R"({"origens_permitidas":"https://a"})",
       R"(campo "origens_permitidas": esperado lista de textos, recebido texto)"},
      {R"({"origens_permitidas":["https://a",1]})",
       R"(campo "origens_permitidas": elemento 1: esperado texto, recebido número)"},
      {R"(["porta"])", "esperado objeto, recebido lista"},
      {R"("x")", "esperado objeto, recebido texto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Cfg cfg;
    auto s = decodificar(c.texto, cfg);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Mensagem(), c.mensagem);
  }
}

TEST(JsonDecodificacao, LimitesDeInt64) {
  struct Caso {
    const char* texto;
    std::int64_t esperado;
  };
  for (const Caso& c : {Caso{"0", 0}, Caso{"-0", 0}, Caso{"9223372036854775807", INT64_MAX},
                        Caso{"-9223372036854775808", INT64_MIN}}) {
    SCOPED_TRACE(c.texto);
    auto v = Ler(c.texto);
    ASSERT_TRUE(v);
    // No case expects 7, so a call that reported success without storing anything would be
    // noticed.
    std::int64_t n = 7;
    ASSERT_TRUE(Atribuir("n", *v, n));
    EXPECT_EQ(n, c.esperado);
  }
  // All of these are valid JSON, so the refusal comes from Atribuir. The first three are read as
  // doubles because of the point or exponent, which is why -0.0 fails while -0 passes above; the
  // last two lie one step outside the int64 range.
  for (const char* ruim : {"1.0", "1e2", "-0.0", "9223372036854775808", "-9223372036854775809"}) {
    SCOPED_TRACE(ruim);
    auto v = Ler(ruim);
    ASSERT_TRUE(v);
    std::int64_t n = 7;
    EXPECT_FALSE(Atribuir("n", *v, n));
    EXPECT_EQ(n, 7) << "a refused value leaves the field";
  }
}

}  // namespace
}  // namespace zunaro::json
