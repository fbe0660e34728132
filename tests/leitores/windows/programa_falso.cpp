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
#include <windows.h>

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
  if (modo == "ecoar") {
    for (int i = 2; i < argc; ++i) {
      escrever(utf8(argv[i]));
      escrever("\n");
    }
    return 0;
  }
  return 102;
}
