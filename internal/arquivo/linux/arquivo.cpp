#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "arquivo/arquivo.hpp"
#include "arquivo/temporario.hpp"

namespace zunaro::arquivo {

namespace {

// ---- the system calls -------------------------------------------------------

// Each call asks the caller's Chamadas first; a failure it names never
// reaches the system (errno is then set).
class Sistema {
 public:
  explicit Sistema(Chamadas& chamadas) : chamadas_(chamadas) {}

  int sysOpen(const char* caminho, int flags, mode_t modo = 0) {
    if (injetar(Chamada::Abrir)) return -1;
    return ::open(caminho, flags, modo);
  }
  int sysMkdir(const char* caminho, mode_t modo) {
    if (injetar(Chamada::CriarPasta)) return -1;
    return ::mkdir(caminho, modo);
  }
  ssize_t sysRead(int fd, void* buf, std::size_t n) {
    if (injetar(Chamada::Ler)) return -1;
    return ::read(fd, buf, n);
  }
  ssize_t sysWrite(int fd, const void* buf, std::size_t n) {
    if (injetar(Chamada::Escrever)) return -1;
    const std::size_t limite = chamadas_.LimiteDeEscrita();
    if (limite != 0 && n > limite) n = limite;
    return ::write(fd, buf, n);
  }
  int sysFchmod(int fd, mode_t modo) {
    if (injetar(Chamada::Restringir)) return -1;
    return ::fchmod(fd, modo);
  }
  int sysFsync(int fd) {
    if (injetar(Chamada::Descarregar)) return -1;
    return ::fsync(fd);
  }
  int sysClose(int fd) {
    if (injetar(Chamada::Fechar)) {
      int salvo = errno;
      ::close(fd);  // the descriptor is gone either way, as with a real failure
      errno = salvo;
      return -1;
    }
    return ::close(fd);
  }
  int sysRename(const char* de, const char* para) {
    if (injetar(Chamada::Substituir)) return -1;
    return ::rename(de, para);
  }
  int sysLink(const char* de, const char* para) {
    if (injetar(Chamada::Publicar)) return -1;
    return ::link(de, para);
  }
  int sysUnlink(const char* caminho) {
    if (injetar(Chamada::Apagar)) return -1;
    return ::unlink(caminho);
  }

 private:
  bool injetar(Chamada chamada) {
    const std::optional<int> falha = chamadas_.Falhar(chamada);
    if (!falha) return false;
    errno = *falha;
    return true;
  }

  Chamadas& chamadas_;
};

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
  int Fechar(Sistema& s) {
    int fd = fd_;
    fd_ = -1;
    int r = s.sysClose(fd);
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

int abrirRepetindo(Sistema& s, const char* caminho, int flags, mode_t modo = 0) {
  return repetir([&] { return s.sysOpen(caminho, flags, modo); });
}

int fsyncRepetindo(Sistema& s, int fd) {
  return repetir([&] { return s.sysFsync(fd); });
}

Status escreverTudo(Sistema& s, int fd, std::string_view bytes, const fs::path& nome) {
  while (!bytes.empty()) {
    ssize_t n = s.sysWrite(fd, bytes.data(), bytes.size());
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
Status sincronizarPasta(Sistema& s, const fs::path& pasta) {
  int fd = abrirRepetindo(s, pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  Descritor d(fd);
  if (fsyncRepetindo(s, d.get()) < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  if (d.Fechar(s) < 0) return Falha(erroDe(errno, "sincronizar pasta", pasta));
  return {};
}

}  // namespace

fs::path CaminhoUtf8(std::string_view utf8) {
  return fs::path(std::string(utf8));
}

std::string TextoUtf8(const fs::path& caminho) {
  return caminho.string();
}

Status CriarPastas(const fs::path& pasta, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (pasta.empty()) return {};
  fs::path atual;
  for (const fs::path& parte : pasta.lexically_normal()) {
    if (parte.empty()) continue;  // trailing separator
    atual /= parte;
    if (parte == "/" || parte == "." || parte == "..") continue;
    if (repetir([&] { return s.sysMkdir(atual.c_str(), 0700); }) == 0) {
      // The new name must survive too, or a file written inside it may vanish.
      if (auto r = sincronizarPasta(s, pastaDe(atual)); !r) return r;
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

Resultado<std::string> LerTudo(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  int fd = abrirRepetindo(s, caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Falha(erroDe(errno, "ler", caminho));
  Descritor d(fd);
  std::string conteudo;
  char buf[16384];
  for (;;) {
    ssize_t n = s.sysRead(d.get(), buf, sizeof buf);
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
                       const std::optional<fs::path>& temporario, Chamadas& chamadas) {
  Sistema s(chamadas);
  const fs::path pasta = pastaDe(destino);
  fs::path temp;
  int fd = -1;
  if (temporario) {
    temp = *temporario;
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the
    // write (and the later rename) to some other file.
    fd = abrirRepetindo(s, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0600);
    if (fd < 0) return Falha(erroDe(errno, "criar", temp));
  } else {
    for (int tentativa = 0; fd < 0; ++tentativa) {
      temp = pasta / temporario::Nome(destino.filename().string());
      fd = abrirRepetindo(s, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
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
  if (repetir([&] { return s.sysFchmod(d.get(), 0600); }) < 0)
    return descartar(erroDe(errno, "escrever", temp));
  if (auto r = escreverTudo(s, d.get(), bytes, temp); !r) return descartar(r.error());
  if (fsyncRepetindo(s, d.get()) < 0) return descartar(erroDe(errno, "escrever", temp));
  if (d.Fechar(s) < 0) return descartar(erroDe(errno, "escrever", temp));

  if (modo == Modo::Substituir) {
    if (repetir([&] { return s.sysRename(temp.c_str(), destino.c_str()); }) < 0) {
      return descartar(erroDe(errno, "substituir", destino));
    }
    return sincronizarPasta(s, pasta);
  }

  if (repetir([&] { return s.sysLink(temp.c_str(), destino.c_str()); }) < 0) {
    return descartar(erroDe(errno, "criar", destino));
  }
  // The content is published under its name; the temporary name is only an
  // extra link to it now, so failing to drop it is not a failed write.
  ::unlink(temp.c_str());
  if (auto r = sincronizarPasta(s, pasta); !r) {
    ::unlink(destino.c_str());
    return r;
  }
  return {};
}

Status RemoverSeExistir(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (repetir([&] { return s.sysUnlink(caminho.c_str()); }) < 0) {
    int numero = errno;
    if (numero == ENOENT) return {};
    return Falha(erroDe(numero, "remover", caminho));
  }
  return sincronizarPasta(s, pastaDe(caminho));
}

Status RemoverSemSincronizar(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (repetir([&] { return s.sysUnlink(caminho.c_str()); }) < 0) {
    int numero = errno;
    if (numero == ENOENT) return {};
    return Falha(erroDe(numero, "remover", caminho));
  }
  return {};
}

Status SincronizarPasta(const fs::path& pasta, Chamadas& chamadas) {
  Sistema s(chamadas);
  return sincronizarPasta(s, pasta);
}

}  // namespace zunaro::arquivo
