#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "pastas/pastas.hpp"
#include "singleinstance/singleinstance.hpp"

namespace zunaro::singleinstance {

namespace {

constexpr const char* kNomeArquivo = "ZunaroPontoAgente.InstanciaUnica.lock";

std::mutex g_m;
int g_fd = -1;  // kept open (and locked) until the process ends

// The shared /tmp is writable by everyone: the folder is only used when it is
// a real folder of ours that nobody else can enter.
bool pastaPropriaSegura(const std::string& pasta) {
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(pasta.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(pasta.c_str(), 0700) != 0) return false;
  return true;
}

std::string pastaDoBloqueio() {
  if (auto runtime = pastas::Execucao()) return runtime->string();
  std::string pasta = "/tmp/zunaro-ponto-agente-" + std::to_string(::getuid());
  return pastaPropriaSegura(pasta) ? pasta : std::string();
}

}  // namespace

bool Garantir() {
  std::lock_guard trava(g_m);
  if (g_fd >= 0) return true;
  const std::string pasta = pastaDoBloqueio();
  if (pasta.empty()) return true;
  const std::string caminho = pasta + "/" + kNomeArquivo;
  int fd;
  do {
    fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return true;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    g_fd = fd;
    return true;
  }
  const int numero = errno;
  ::close(fd);
  return numero != EWOULDBLOCK;
}

}  // namespace zunaro::singleinstance
