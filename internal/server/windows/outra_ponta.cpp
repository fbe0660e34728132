// The owner of the other end of a loopback connection. Windows tells a TCP
// socket's owning process through its connection table; that process's
// token names the user. Every lookup that fails refuses: a connection whose
// owner cannot be shown to be us is treated as another user's.
//
// The settings listener binds 127.0.0.1 only, so the IPv4 table is the only
// one a peer can appear in.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "erro/windows/alca.hpp"
#include "erro/windows/win32.hpp"
#include "server/acesso.hpp"
#include "server/windows/outra_ponta.hpp"

namespace zunaro::server {

namespace {

struct Ponta {
  std::uint32_t endereco = 0;  // network byte order
  std::uint16_t porta = 0;     // host order
};

std::optional<Ponta> lerPonta(std::string_view texto) {
  auto doisPontos = texto.rfind(':');
  if (doisPontos == std::string_view::npos) return std::nullopt;
  std::string_view ip = texto.substr(0, doisPontos), porta = texto.substr(doisPontos + 1);
  unsigned char bytes[4] = {};
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    auto [fim, ec] = std::from_chars(ip.data(), ip.data() + ip.size(), v);
    if (ec != std::errc() || v > 255) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(v);
    ip.remove_prefix(static_cast<std::size_t>(fim - ip.data()));
    if (i < 3) {
      if (ip.empty() || ip.front() != '.') return std::nullopt;
      ip.remove_prefix(1);
    }
  }
  if (!ip.empty()) return std::nullopt;
  Ponta p;
  std::memcpy(&p.endereco, bytes, 4);
  auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), p.porta);
  if (ec != std::errc() || fim != porta.data() + porta.size()) return std::nullopt;
  return p;
}

std::uint16_t portaDaTabela(std::uint32_t palavra) {
  return ntohs(static_cast<u_short>(palavra & 0xFFFF));
}

bool mesma(const Ponta& p, std::uint32_t endereco, std::uint32_t porta) {
  return p.endereco == endereco && p.porta == portaDaTabela(porta);
}

Resultado<std::vector<LinhaTCP>> lerTabela() {
  std::vector<std::byte> memoria;
  DWORD tamanho = 0;
  // The table can grow between the call that sizes it and the one that
  // fills it; a few tries settle it.
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  for (int tentativa = 0; tentativa < 5 && r == ERROR_INSUFFICIENT_BUFFER; ++tentativa) {
    memoria.resize(tamanho);
    r = GetExtendedTcpTable(memoria.empty() ? nullptr : memoria.data(), &tamanho, FALSE, AF_INET,
                            TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (r != NO_ERROR) return Falha(Erro::DoSistema(win32::Codigo(r), "ler a tabela TCP"));
  std::vector<LinhaTCP> linhas;
  const auto* tabela = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(memoria.data());
  linhas.reserve(tabela->dwNumEntries);
  for (DWORD i = 0; i < tabela->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& l = tabela->table[i];
    linhas.push_back(
        LinhaTCP{l.dwLocalAddr, l.dwLocalPort, l.dwRemoteAddr, l.dwRemotePort, l.dwOwningPid});
  }
  return linhas;
}

// The user SID of a process's token, as bytes.
Resultado<std::vector<std::byte>> usuarioDoProcesso(HANDLE processo) {
  HANDLE aberto = nullptr;
  if (!OpenProcessToken(processo, TOKEN_QUERY, &aberto)) {
    return Falha(win32::UltimoErro("abrir o token do processo"));
  }
  const win32::Alca token(aberto);
  DWORD tamanho = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &tamanho);
  if (tamanho == 0) return Falha(win32::UltimoErro("ler o usuário do token"));
  std::vector<std::byte> info(tamanho);
  if (!GetTokenInformation(token.get(), TokenUser, info.data(), tamanho, &tamanho)) {
    return Falha(win32::UltimoErro("ler o usuário do token"));
  }
  PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  if (!IsValidSid(sid)) return Falha("usuário do token inválido");
  const DWORD n = GetLengthSid(sid);
  std::vector<std::byte> copia(n);
  if (!CopySid(n, copia.data(), sid)) return Falha(win32::UltimoErro("copiar o usuário do token"));
  return copia;
}

}  // namespace

std::optional<std::uint32_t> pidNaTabelaTCP(std::span<const LinhaTCP> tabela,
                                            std::string_view local, std::string_view remoto) {
  auto nossa = lerPonta(local), dela = lerPonta(remoto);
  if (!nossa || !dela) return std::nullopt;
  for (const LinhaTCP& l : tabela) {
    if (!mesma(*dela, l.enderecoLocal, l.portaLocal) ||
        !mesma(*nossa, l.enderecoRemoto, l.portaRemota)) {
      continue;
    }
    if (l.pid == 0) return std::nullopt;
    return l.pid;
  }
  return std::nullopt;
}

bool TabelaNomeiaDonos() {
  WSADATA dados;
  if (WSAStartup(MAKEWORD(2, 2), &dados) != 0) return true;
  struct Soquetes {
    SOCKET escuta = INVALID_SOCKET, cliente = INVALID_SOCKET, aceito = INVALID_SOCKET;
    ~Soquetes() {
      for (SOCKET s : {aceito, cliente, escuta}) {
        if (s != INVALID_SOCKET) closesocket(s);
      }
      WSACleanup();
    }
  } s;
  // A connection of this process to itself on the loopback address.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int n = sizeof(a);
  s.escuta = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s.escuta == INVALID_SOCKET || bind(s.escuta, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
      listen(s.escuta, 1) != 0 || getsockname(s.escuta, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    return true;
  }
  s.cliente = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s.cliente == INVALID_SOCKET ||
      connect(s.cliente, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    return true;
  }
  s.aceito = accept(s.escuta, nullptr, nullptr);
  sockaddr_in c{};
  n = sizeof(c);
  if (s.aceito == INVALID_SOCKET ||
      getsockname(s.cliente, reinterpret_cast<sockaddr*>(&c), &n) != 0) {
    return true;
  }
  auto tabela = lerTabela();
  if (!tabela) return true;
  for (const LinhaTCP& l : *tabela) {
    if (l.enderecoLocal == c.sin_addr.s_addr && portaDaTabela(l.portaLocal) == ntohs(c.sin_port) &&
        l.enderecoRemoto == a.sin_addr.s_addr &&
        portaDaTabela(l.portaRemota) == ntohs(a.sin_port)) {
      // Our own live connection without an owner: the table keeps none.
      return l.pid != 0;
    }
  }
  return true;
}

Resultado<bool> mesmoUsuarioNaOutraPonta(std::string_view local, std::string_view remoto) {
  auto tabela = lerTabela();
  if (!tabela) return Falha(tabela.error());
  auto pid = pidNaTabelaTCP(*tabela, local, remoto);
  if (!pid) return Falha("conexão sem dono conhecido na tabela TCP");
  const win32::Alca processo(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!processo) {
    return Falha(win32::UltimoErro(fmt::format("abrir o processo {} da outra ponta", *pid)));
  }
  auto dela = usuarioDoProcesso(processo.get());
  if (!dela) return Falha(dela.error());
  auto nossa = usuarioDoProcesso(GetCurrentProcess());
  if (!nossa) return Falha(nossa.error());
  return EqualSid(dela->data(), nossa->data()) != FALSE;
}

}  // namespace zunaro::server
