// Windows command lines: each argument written so that the C runtime's and
// CommandLineToArgvW's split gives it back whole (the split itself is
// checked against CommandLineToArgvW in windows/processos_test.cpp).

#include "processos/linha_comando.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zunaro::processos {
namespace {

TEST(LinhaDeComando, CadaArgumentoCitadoPelasRegrasDoWindows) {
  struct Caso {
    const char* argumento;
    const char* citado;
  };
  for (const Caso& c : {
           Caso{"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
           Caso{"http://127.0.0.1:47201/?a=1&b=2", "http://127.0.0.1:47201/?a=1&b=2"},
           Caso{"C:\\Users\\João da Silva\\logs", "\"C:\\Users\\João da Silva\\logs\""},
           Caso{"", "\"\""},
           Caso{"a\tb", "\"a\tb\""},
           Caso{"a\nb", "\"a\nb\""},
           Caso{"a\"b", "\"a\\\"b\""},
           // Backslashes count only before a quote, the closing one included.
           Caso{"C:\\sem espaco\\", "\"C:\\sem espaco\\\\\""},
           Caso{"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
           Caso{"C:\\a\\b", "C:\\a\\b"},
           Caso{"fim\\", "fim\\"},
       }) {
    SCOPED_TRACE(c.argumento);
    EXPECT_EQ(ArgumentoCitado(c.argumento), c.citado);
  }
  EXPECT_EQ(ArgumentoCitado("C:\\a,b", true), "\"C:\\a,b\"");
  EXPECT_EQ(ArgumentoCitado("C:\\", true), "\"C:\\\\\"");
}

TEST(LinhaDeComando, ProgramaSempreEntreAspasEArgumentosSeparadosPorUmEspaco) {
  EXPECT_EQ(LinhaDeComando("C:\\Windows\\system32\\rundll32.exe",
                           {"url.dll,FileProtocolHandler", "https://www.morvedi.com.br"}),
            "\"C:\\Windows\\system32\\rundll32.exe\" url.dll,FileProtocolHandler "
            "https://www.morvedi.com.br");
  EXPECT_EQ(LinhaDeComando("C:\\Windows\\explorer.exe", {"C:\\a,b"}, true),
            "\"C:\\Windows\\explorer.exe\" \"C:\\a,b\"");
  EXPECT_EQ(LinhaDeComando("C:\\Program Files (x86)\\x.exe", {}),
            "\"C:\\Program Files (x86)\\x.exe\"");
}

}  // namespace
}  // namespace zunaro::processos
