/*
 * Finds this process's file-backed executable mappings in the text the kernel gives under
 * /proc/self, to add up how much of them is resident or to make them resident. Both functions
 * accept the same mappings, permissions exactly r-xp and a path starting with a slash, so a
 * reading taken after the touch covers the touched pages.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "memoria_medida.hpp"

namespace zunaro::teste {

std::optional<long> CodigoResidenteKb() {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return std::nullopt;
  long total = 0;
  bool codigo = false;
  std::string linha;
  while (std::getline(smaps, linha)) {
    std::istringstream campos(linha);
    std::string primeiro;
    campos >> primeiro;
    // Attribute keys such as "Rss:" end in a colon, a range does not; `codigo` then holds until
    // the next header.
    if (primeiro.find('-') != std::string::npos && primeiro.back() != ':') {
      // A mapping's header: range, permissions, offset, device, inode, path.
      std::string permissoes, deslocamento, dispositivo, inode, caminho;
      campos >> permissoes >> deslocamento >> dispositivo >> inode >> caminho;
      codigo = permissoes == "r-xp" && !caminho.empty() && caminho.front() == '/';
    } else if (codigo && primeiro == "Rss:") {
      long kb = 0;
      campos >> kb;
      total += kb;
    }
  }
  return total;
}

void TocarCodigo() {
  std::ifstream maps("/proc/self/maps");
  std::string linha;
  unsigned soma = 0;
  while (std::getline(maps, linha)) {
    std::istringstream campos(linha);
    std::string faixa, permissoes, deslocamento, dispositivo, inode, caminho;
    campos >> faixa >> permissoes >> deslocamento >> dispositivo >> inode >> caminho;
    if (permissoes != "r-xp" || caminho.empty() || caminho.front() != '/') continue;
    const auto traco = faixa.find('-');
    const auto inicio = std::stoull(faixa.substr(0, traco), nullptr, 16);
    const auto fim = std::stoull(faixa.substr(traco + 1), nullptr, 16);
    for (auto p = inicio; p < fim; p += 4096) {
      // The volatile read must happen although its value is not used.
      soma += *reinterpret_cast<const volatile unsigned char*>(p);
    }
  }
  (void)soma;
}

}  // namespace zunaro::teste
