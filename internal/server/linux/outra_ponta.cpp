// The owner of the other end of a loopback connection. SO_PEERCRED answers
// only for Unix sockets; for TCP the kernel's socket table names the owner of
// every socket, the client's own end included.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "server/acesso.hpp"

namespace zunaro::server {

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
