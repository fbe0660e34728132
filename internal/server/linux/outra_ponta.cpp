// The owner of the other end of a loopback connection. SO_PEERCRED answers
// only for Unix sockets; for TCP the kernel's socket table names the owner of
// every socket, the client's own end included.
//
// The table is asked for the one socket through sock_diag: a lookup in the
// kernel's hash of connections, some ten microseconds. Reading
// /proc/net/tcp walks every bucket of that hash instead, which takes
// milliseconds even on a machine with a handful of connections; it stays as
// the answer where sock_diag is not offered.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

// Closes the netlink socket on every path.
struct Descritor {
  int fd = -1;
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Resultado<std::optional<std::uint32_t>> uidPorSockDiag(std::string_view local,
                                                       std::string_view remoto) {
  auto nossa = lerPonta(local), dela = lerPonta(remoto);
  if (!nossa || !dela) return std::optional<std::uint32_t>();
  Descritor nl;
  nl.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl.fd < 0) return Falha(Erro::DoErrno(errno, "abrir sock_diag"));

  // The peer's socket: its source is the remote end, its destination ours.
  struct {
    nlmsghdr cabecalho;
    inet_diag_req_v2 pedido;
  } msg{};
  msg.cabecalho.nlmsg_len = sizeof(msg);
  msg.cabecalho.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.cabecalho.nlmsg_flags = NLM_F_REQUEST;
  msg.pedido.sdiag_family = AF_INET;
  msg.pedido.sdiag_protocol = IPPROTO_TCP;
  msg.pedido.idiag_states = ~0u;
  msg.pedido.id.idiag_sport = htons(dela->porta);
  msg.pedido.id.idiag_dport = htons(nossa->porta);
  std::memcpy(msg.pedido.id.idiag_src, dela->ip.data(), 4);
  std::memcpy(msg.pedido.id.idiag_dst, nossa->ip.data(), 4);
  msg.pedido.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.pedido.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &msg, sizeof(msg), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
    return Falha(Erro::DoErrno(errno, "perguntar ao sock_diag"));
  }
  alignas(nlmsghdr) std::array<char, 8192> resposta;
  ssize_t n;
  do {
    n = ::recv(nl.fd, resposta.data(), resposta.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Falha(Erro::DoErrno(errno, "ler a resposta do sock_diag"));
  const auto* h = reinterpret_cast<const nlmsghdr*>(resposta.data());
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) return Falha("resposta do sock_diag truncada");
  if (h->nlmsg_type == NLMSG_ERROR) {
    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
    // No such connection: the peer is gone, or it was never on this machine.
    if (e->error == -ENOENT) return std::optional<std::uint32_t>();
    return Falha(Erro::DoErrno(-e->error, "sock_diag"));
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return Falha("resposta do sock_diag inesperada");
  }
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  // The kernel matched the four numbers exactly; checked again all the same,
  // since a wrong row here would name the wrong user.
  if (m->id.idiag_sport != htons(dela->porta) || m->id.idiag_dport != htons(nossa->porta) ||
      std::memcmp(m->id.idiag_src, dela->ip.data(), 4) != 0 ||
      std::memcmp(m->id.idiag_dst, nossa->ip.data(), 4) != 0) {
    return Falha("sock_diag respondeu por outra conexão");
  }
  return std::optional<std::uint32_t>(m->idiag_uid);
}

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

Resultado<std::optional<std::uint32_t>> uidPorProcNetTcp(std::string_view local,
                                                         std::string_view remoto) {
  std::ifstream arquivo("/proc/net/tcp");
  if (!arquivo) return Falha("ler /proc/net/tcp");
  std::stringstream texto;
  texto << arquivo.rdbuf();
  return uidNaTabelaTCP(texto.str(), local, remoto);
}

bool TabelaNomeiaDonos() {
  // Every row of the kernel's table has its owner.
  return true;
}

Resultado<bool> mesmoUsuarioNaOutraPonta(std::string_view local, std::string_view remoto) {
  auto uid = uidPorSockDiag(local, remoto);
  // A kernel without sock_diag for TCP (module absent, netlink filtered):
  // the table's text says the same, only slower.
  if (!uid) uid = uidPorProcNetTcp(local, remoto);
  if (!uid) return Falha(uid.error());
  if (!*uid) return Falha("conexão não encontrada na tabela TCP do kernel");
  return **uid == static_cast<std::uint32_t>(::getuid());
}

}  // namespace zunaro::server
