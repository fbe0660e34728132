#include "erro/ascii.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string_view>

namespace zunaro::ascii {
namespace {

struct Par {
  std::string_view a, b;
  bool iguais;
};

// Only A-Z and a-z fold: the bytes 0x20 apart that are not letters, and the
// bytes of UTF-8 letters, stay what they are.
constexpr Par kPares[] = {
    {"Content-Length", "content-length", true},
    {"LOCALHOST:47201", "localhost:47201", true},
    {"", "", true},
    {"@", "`", false},
    {"[", "{", false},
    {"^", "~", false},
    {"\xC9", "\xE9", false},   // É and é in Latin-1
    {"JOÃO", "joão", false},   // the Ã of UTF-8 does not fold
    {"I", "\xC4\xB1", false},  // dotless ı
    {"Host", "Hos", false},
};

TEST(Ascii, IguaisSemCaixaSoDobraLetrasAscii) {
  for (const auto& p : kPares) {
    EXPECT_EQ(IguaisSemCaixa(p.a, p.b), p.iguais) << p.a << " / " << p.b;
    EXPECT_EQ(IguaisSemCaixa(p.b, p.a), p.iguais) << p.b << " / " << p.a;
  }
}

TEST(Ascii, ComecaSemCaixaEMinusculas) {
  EXPECT_TRUE(ComecaSemCaixa("HTTPS://x", "https://"));
  EXPECT_TRUE(ComecaSemCaixa("http://", "http://"));
  EXPECT_FALSE(ComecaSemCaixa("http:", "http://"));
  EXPECT_FALSE(ComecaSemCaixa("HTTP:/x", "http://"));
  EXPECT_EQ(Minusculas("Text/HTML; Charset=UTF-8 \xC3\x89@["),
            "text/html; charset=utf-8 \xC3\x89@[");
}

TEST(Ascii, NaoDependeDaLocalidade) {
  // Where a Latin-1 locale exists, std::tolower would fold 0xC9 into 0xE9.
  const char* antes = std::setlocale(LC_CTYPE, nullptr);
  const std::string anterior = antes ? antes : "C";
  for (const char* nome : {"pt_BR.ISO-8859-1", "pt_BR", "tr_TR.ISO-8859-9", "C.UTF-8"}) {
    if (!std::setlocale(LC_CTYPE, nome)) continue;
    EXPECT_FALSE(IguaisSemCaixa("\xC9", "\xE9")) << nome;
    EXPECT_TRUE(IguaisSemCaixa("TITLE", "title")) << nome;
    EXPECT_EQ(Minusculas("I\xC9"), "i\xC9") << nome;
  }
  std::setlocale(LC_CTYPE, anterior.c_str());
}

}  // namespace
}  // namespace zunaro::ascii
