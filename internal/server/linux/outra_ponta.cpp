// The owner of the other end of a loopback connection. SO_PEERCRED answers
// only for Unix sockets; for TCP the kernel's socket table names the owner of
// every socket, the client's own end included.

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/acesso.hpp"
#include "server/linux/outra_ponta.hpp"

namespace zunaro::server {

namespace {

struct Ponta {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t porta = 0;
  friend bool operator==(const Ponta&, const Ponta&) = default;
};

std::optional<Ponta> lerPonta(std::string_view texto) {
  Ponta p;
  auto doisPontos = texto.rfind(':');
  if (doisPontos == std::string_view::npos) return std::nullopt;
  std::string_view ip = texto.substr(0, doisPontos), porta = texto.substr(doisPontos + 1);
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    auto [fim, ec] = std::from_chars(ip.data(), ip.data() + ip.size(), v);
    if (ec != std::errc() || v > 255) return std::nullopt;
    p.ip[i] = static_cast<std::uint8_t>(v);
    ip.remove_prefix(static_cast<std::size_t>(fim - ip.data()));
    if (i < 3) {
      if (ip.empty() || ip.front() != '.') return std::nullopt;
      ip.remove_prefix(1);
    }
  }
  if (!ip.empty()) return std::nullopt;
  auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), p.porta);
  if (ec != std::errc() || fim != porta.data() + porta.size()) return std::nullopt;
  return p;
}

// "0100007F:B85D": the address as the kernel prints its 32-bit word in host
// order, the port as a number; copying the word back to memory restores the
// address bytes in network order on any machine.
std::optional<Ponta> lerPontaDaTabela(std::string_view texto) {
  auto doisPontos = texto.find(':');
  if (doisPontos != 8) return std::nullopt;
  std::uint32_t palavra = 0;
  auto r1 = std::from_chars(texto.data(), texto.data() + 8, palavra, 16);
  if (r1.ec != std::errc() || r1.ptr != texto.data() + 8) return std::nullopt;
  Ponta p;
  std::memcpy(p.ip.data(), &palavra, 4);
  std::string_view porta = texto.substr(9);
  auto r2 = std::from_chars(porta.data(), porta.data() + porta.size(), p.porta, 16);
  if (r2.ec != std::errc() || r2.ptr != porta.data() + porta.size()) return std::nullopt;
  return p;
}

std::vector<std::string_view> campos(std::string_view linha) {
  std::vector<std::string_view> v;
  std::size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && (linha[i] == ' ' || linha[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < linha.size() && linha[j] != ' ' && linha[j] != '\t') ++j;
    if (j > i) v.push_back(linha.substr(i, j - i));
    i = j;
  }
  return v;
}

}  // namespace

std::optional<std::uint32_t> uidNaTabelaTCP(std::string_view tabela, std::string_view local,
                                            std::string_view remoto) {
  auto nossa = lerPonta(local), dela = lerPonta(remoto);
  if (!nossa || !dela) return std::nullopt;
  while (!tabela.empty()) {
    auto fim = tabela.find('\n');
    std::string_view linha = tabela.substr(0, fim);
    tabela.remove_prefix(fim == std::string_view::npos ? tabela.size() : fim + 1);
    auto c = campos(linha);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (c.size() < 8) continue;
    auto l = lerPontaDaTabela(c[1]), r = lerPontaDaTabela(c[2]);
    if (!l || !r || *l != *dela || *r != *nossa) continue;
    std::uint32_t uid = 0;
    auto [p, ec] = std::from_chars(c[7].data(), c[7].data() + c[7].size(), uid);
    if (ec != std::errc() || p != c[7].data() + c[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

Resultado<bool> mesmoUsuarioNaOutraPonta(std::string_view local, std::string_view remoto) {
  std::ifstream arquivo("/proc/net/tcp");
  if (!arquivo) return Falha("ler /proc/net/tcp");
  std::stringstream texto;
  texto << arquivo.rdbuf();
  auto uid = uidNaTabelaTCP(texto.str(), local, remoto);
  if (!uid) return Falha("conexão não encontrada em /proc/net/tcp");
  return *uid == static_cast<std::uint32_t>(::getuid());
}

}  // namespace zunaro::server
