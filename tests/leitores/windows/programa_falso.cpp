// Stands in for Windows PowerShell in the device query's tests: prints a
// recorded output, fails, hangs, floods, or echoes its arguments, as the
// first argument says.
//
//   imprimir <saída>             prints it, exits 0
//   falhar <código> <saída>      prints it, exits with <código>
//   dormir <ms> <arquivo-pid>    writes its process id into the file, prints
//                                part of an output, sleeps, exits 0
//   inundar <bytes>              prints that many bytes
//   ecoar <arg>...               prints each argument on a line of its own
//   acesso                       prints the access list of its standard
//                                output (the pipe): "usuario <sid>", then
//                                "entrada <type> <mask> <sid>" per entry
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "leitores/saidas_pnp.hpp"

namespace {

namespace saidas = zunaro::leitores::saidas;

std::string utf8(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, r.data(), n, nullptr, nullptr);
  r.pop_back();
  return r;
}

std::string_view saida(const std::string& nome) {
  if (nome == "um") return saidas::kUmDispositivo;
  if (nome == "dois") return saidas::kDoisDispositivos;
  if (nome == "marca") return saidas::kComMarcaDeOrdem;
  if (nome == "nenhum") return saidas::kNenhum;
  if (nome == "nulo") return saidas::kNulo;
  if (nome == "erro") return saidas::kTextoDeErro;
  std::fprintf(stderr, "saída desconhecida: %s\n", nome.c_str());
  std::exit(100);
}

void escrever(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::string textoDoSid(PSID sid) {
  wchar_t* texto = nullptr;
  if (!ConvertSidToStringSidW(sid, &texto)) return "?";
  std::string r = utf8(texto);
  LocalFree(texto);
  return r;
}

// The pipe is the object behind the standard output handle; its list is
// read through that handle.
int imprimirAcesso() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 103;
  unsigned char dados[512];
  DWORD tamanho = 0;
  if (!GetTokenInformation(token, TokenUser, dados, sizeof dados, &tamanho)) return 103;
  CloseHandle(token);
  std::string saida = "usuario " + textoDoSid(reinterpret_cast<TOKEN_USER*>(dados)->User.Sid);
  saida += "\n";

  PACL lista = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  const DWORD r =
      GetSecurityInfo(GetStdHandle(STD_OUTPUT_HANDLE), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &lista, nullptr, &descritor);
  if (r != ERROR_SUCCESS) {
    escrever(saida + "erro " + std::to_string(r) + "\n");
    return 0;
  }
  if (lista == nullptr) saida += "sem-lista\n";
  for (DWORD i = 0; lista != nullptr && i < lista->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(lista, i, &ace)) return 104;
    const auto* cabeca = static_cast<ACE_HEADER*>(ace);
    std::string sid = "-";
    ACCESS_MASK mascara = 0;
    if (cabeca->AceType == ACCESS_ALLOWED_ACE_TYPE || cabeca->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share the allowed entry's layout.
      const auto* permitida = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      mascara = permitida->Mask;
      sid = textoDoSid(const_cast<DWORD*>(&permitida->SidStart));
    }
    char linha[64];
    std::snprintf(linha, sizeof linha, "entrada %u 0x%08lx ", cabeca->AceType,
                  static_cast<unsigned long>(mascara));
    saida += linha + sid + "\n";
  }
  LocalFree(descritor);
  escrever(saida);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return 101;
  const std::string modo = utf8(argv[1]);
  if (modo == "imprimir" && argc == 3) {
    escrever(saida(utf8(argv[2])));
    return 0;
  }
  if (modo == "falhar" && argc == 4) {
    escrever(saida(utf8(argv[3])));
    return std::atoi(utf8(argv[2]).c_str());
  }
  if (modo == "dormir" && argc == 4) {
    if (FILE* f = _wfopen(argv[3], L"wb")) {
      std::fprintf(f, "%lu", GetCurrentProcessId());
      std::fclose(f);
    }
    escrever(saidas::kDoisDispositivos.substr(0, 20));
    Sleep(static_cast<DWORD>(std::atoi(utf8(argv[2]).c_str())));
    return 0;
  }
  if (modo == "inundar" && argc == 3) {
    const std::string bloco(64 * 1024, 'x');
    long long resta = std::atoll(utf8(argv[2]).c_str());
    while (resta > 0) {
      const auto n = static_cast<std::size_t>(resta < static_cast<long long>(bloco.size())
                                                  ? resta
                                                  : static_cast<long long>(bloco.size()));
      if (std::fwrite(bloco.data(), 1, n, stdout) != n) return 0;  // the reader went away
      resta -= static_cast<long long>(n);
    }
    return 0;
  }
  if (modo == "acesso" && argc == 2) return imprimirAcesso();
  if (modo == "ecoar") {
    for (int i = 2; i < argc; ++i) {
      escrever(utf8(argv[i]));
      escrever("\n");
    }
    return 0;
  }
  return 102;
}
