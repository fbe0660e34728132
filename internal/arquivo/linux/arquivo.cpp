#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "arquivo/arquivo.hpp"
#include "arquivo/temporario.hpp"

namespace zunaro::arquivo {

namespace {

// ---- fault injection -------------------------------------------------------

std::atomic<int> g_falharEm{-1};  // calls left before the failure; -1 = disarmed
std::atomic<int> g_errnoFalha{0};
std::atomic<bool> g_entregue{false};
std::atomic<bool> g_todasDepois{false};  // every call from the failing one on fails
std::atomic<std::size_t> g_limiteEscrita{0};

// True when this call must fail; errno is then set.
bool injetar() {
  int atual = g_falharEm.load();
  while (atual >= 0) {
    if (atual == 0 && g_todasDepois.load()) {
      g_entregue = true;
      errno = g_errnoFalha.load();
      return true;
    }
    if (g_falharEm.compare_exchange_weak(atual, atual - 1)) {
      if (atual == 0) {
        g_entregue = true;
        errno = g_errnoFalha.load();
        return true;
      }
      return false;
    }
  }
  return false;
}

int sysOpen(const char* caminho, int flags, mode_t modo = 0) {
  if (injetar()) return -1;
  return ::open(caminho, flags, modo);
}
int sysMkdir(const char* caminho, mode_t modo) {
  if (injetar()) return -1;
  return ::mkdir(caminho, modo);
}
ssize_t sysRead(int fd, void* buf, std::size_t n) {
  if (injetar()) return -1;
  return ::read(fd, buf, n);
}
ssize_t sysWrite(int fd, const void* buf, std::size_t n) {
  if (injetar()) return -1;
  std::size_t limite = g_limiteEscrita.load();
  if (limite != 0 && n > limite) n = limite;
  return ::write(fd, buf, n);
}
int sysFchmod(int fd, mode_t modo) {
  if (injetar()) return -1;
  return ::fchmod(fd, modo);
}
int sysFsync(int fd) {
  if (injetar()) return -1;
  return ::fsync(fd);
}
int sysClose(int fd) {
  if (injetar()) {
    int salvo = errno;
    ::close(fd);  // the descriptor is gone either way, as with a real failure
    errno = salvo;
    return -1;
  }
  return ::close(fd);
}
int sysRename(const char* de, const char* para) {
  if (injetar()) return -1;
  return ::rename(de, para);
}
int sysLink(const char* de, const char* para) {
  if (injetar()) return -1;
  return ::link(de, para);
}
int sysUnlink(const char* caminho) {
  if (injetar()) return -1;
  return ::unlink(caminho);
}

// ---- helpers ---------------------------------------------------------------

Erro erroDe(int numero, std::string_view operacao, const fs::path& caminho) {
  std::string texto(operacao);
  texto += ' ';
  texto += caminho.string();
  return Erro::DoErrno(numero, texto);
}

// Closes a descriptor on every path that does not close it explicitly.
class Descritor {
 public:
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports close(2)'s own result. On Linux the descriptor is
  // released even when close is interrupted, and the data was flushed before,
  // so EINTR is not a failure (retrying could close someone else's file).
  int Fechar() {
    int fd = fd_;
    fd_ = -1;
    int r = sysClose(fd);
    return (r < 0 && errno == EINTR) ? 0 : r;
  }

 private:
  int fd_;
};

// A signal may interrupt any of these calls (on network and FUSE file systems
// even the ones that normally never block); an interrupted call did nothing.
template <class F>
auto repetir(F&& f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

int abrirRepetindo(const char* caminho, int flags, mode_t modo = 0) {
  return repetir([&] { return sysOpen(caminho, flags, modo); });
}

int fsyncRepetindo(int fd) {
  return repetir([&] { return sysFsync(fd); });
}

Status escreverTudo(int fd, std::string_view bytes, const fs::path& nome) {
  while (!bytes.empty()) {
    ssize_t n = sysWrite(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Falha(erroDe(errno, "escrever", nome));
    }
    if (n == 0) return Falha(erroDe(EIO, "escrever", nome));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

fs::path pastaDe(const fs::path& caminho) {
  fs::path pasta = caminho.parent_path();
  return pasta.empty() ? fs::path(".") : pasta;
}

// A rename or a new name lives in the folder's own data; only flushing the
// folder makes it survive a power cut.
Status sincronizarPasta(const fs::path& pasta) {
  int fd = abrirRepetindo(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  Descritor d(fd);
  if (fsyncRepetindo(d.get()) < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  if (d.Fechar() < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  return {};
}

}  // namespace

fs::path CaminhoUtf8(std::string_view utf8) {
  return fs::path(std::string(utf8));
}

std::string TextoUtf8(const fs::path& caminho) {
  return caminho.string();
}

Status CriarPastas(const fs::path& pasta) {
  if (pasta.empty()) return {};
  fs::path atual;
  for (const fs::path& parte : pasta.lexically_normal()) {
    if (parte.empty()) continue;  // trailing separator
    atual /= parte;
    if (parte == "/" || parte == "." || parte == "..") continue;
    if (repetir([&] { return sysMkdir(atual.c_str(), 0700); }) == 0) {
      // The new name must survive too, or a file written inside it may vanish.
      if (auto s = sincronizarPasta(pastaDe(atual)); !s) return s;
      continue;
    }
    int numero = errno;
    if (numero != EEXIST) return Falha(erroDe(numero, "criar pasta", atual));
    struct stat st {};
    if (::stat(atual.c_str(), &st) != 0) return Falha(erroDe(errno, "criar pasta", atual));
    if (!S_ISDIR(st.st_mode)) return Falha(erroDe(ENOTDIR, "criar pasta", atual));
  }
  return {};
}

Resultado<std::string> LerTudo(const fs::path& caminho) {
  int fd = abrirRepetindo(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Falha(erroDe(errno, "ler", caminho));
  Descritor d(fd);
  std::string conteudo;
  char buf[16384];
  for (;;) {
    ssize_t n = sysRead(d.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Falha(erroDe(errno, "ler", caminho));
    }
    if (n == 0) break;
    conteudo.append(buf, static_cast<std::size_t>(n));
  }
  return conteudo;
}

Status EscreverDuravel(const fs::path& destino, std::string_view bytes, Modo modo,
                       const std::optional<fs::path>& temporario) {
  const fs::path pasta = pastaDe(destino);
  fs::path temp;
  int fd = -1;
  if (temporario) {
    temp = *temporario;
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the
    // write (and the later rename) to some other file.
    fd = abrirRepetindo(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Falha(erroDe(errno, "criar", temp));
  } else {
    for (int tentativa = 0; fd < 0; ++tentativa) {
      temp = pasta / temporario::Nome(destino.filename().string());
      fd = abrirRepetindo(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && (errno != EEXIST || tentativa >= 16)) {
        return Falha(erroDe(errno, "criar", temp));
      }
    }
  }

  Descritor d(fd);
  auto descartar = [&temp](Erro e) -> Status {
    ::unlink(temp.c_str());
    return Falha(std::move(e));
  };

  // The mode given to open only applies to a new file, and the umask may
  // narrow it; an existing temporary file must not keep a wider mode.
  if (repetir([&] { return sysFchmod(d.get(), 0600); }) < 0)
    return descartar(erroDe(errno, "escrever", temp));
  if (auto s = escreverTudo(d.get(), bytes, temp); !s) return descartar(s.error());
  if (fsyncRepetindo(d.get()) < 0) return descartar(erroDe(errno, "escrever", temp));
  if (d.Fechar() < 0) return descartar(erroDe(errno, "escrever", temp));

  if (modo == Modo::Substituir) {
    if (repetir([&] { return sysRename(temp.c_str(), destino.c_str()); }) < 0) {
      return descartar(erroDe(errno, "substituir", destino));
    }
    return sincronizarPasta(pasta);
  }

  if (repetir([&] { return sysLink(temp.c_str(), destino.c_str()); }) < 0) {
    return descartar(erroDe(errno, "criar", destino));
  }
  // The content is published under its name; the temporary name is only an
  // extra link to it now, so failing to drop it is not a failed write.
  ::unlink(temp.c_str());
  if (auto s = sincronizarPasta(pasta); !s) {
    ::unlink(destino.c_str());
    return s;
  }
  return {};
}

Status RemoverSeExistir(const fs::path& caminho) {
  if (repetir([&] { return sysUnlink(caminho.c_str()); }) < 0) {
    int numero = errno;
    if (numero == ENOENT) return {};
    return Falha(erroDe(numero, "remover", caminho));
  }
  return sincronizarPasta(pastaDe(caminho));
}

Status RemoverSemSincronizar(const fs::path& caminho) {
  if (repetir([&] { return sysUnlink(caminho.c_str()); }) < 0) {
    int numero = errno;
    if (numero == ENOENT) return {};
    return Falha(erroDe(numero, "remover", caminho));
  }
  return {};
}

Status SincronizarPasta(const fs::path& pasta) {
  return sincronizarPasta(pasta);
}

namespace teste {

void FalharNaChamada(int n, int errnum) {
  g_entregue = false;
  g_errnoFalha = errnum;
  g_todasDepois = false;
  g_falharEm = n;
}

void FalharDesdeAChamada(int n, int errnum) {
  g_entregue = false;
  g_errnoFalha = errnum;
  g_todasDepois = true;
  g_falharEm = n;
}

void LimitarEscrita(std::size_t maximo) {
  g_limiteEscrita = maximo;
}

bool FalhaEntregue() {
  return g_entregue.load();
}

void Restaurar() {
  g_falharEm = -1;
  g_todasDepois = false;
  g_errnoFalha = 0;
  g_entregue = false;
  g_limiteEscrita = 0;
}

}  // namespace teste

}  // namespace zunaro::arquivo
