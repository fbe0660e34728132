// The folder watch on inotify. An eventfd wakes the waiting thread for
// Interromper.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fila/vigia.hpp"

namespace zunaro::fila {

namespace {

// Owns both descriptors and closes them in the destructor, so no thread may still be inside
// Aguardar or Interromper by then.
class VigiaInotify final : public Vigia {
 public:
  VigiaInotify(int inotify, int acordar) : inotify_(inotify), acordar_(acordar) {}
  ~VigiaInotify() override {
    ::close(inotify_);
    ::close(acordar_);
  }

  Resultado<std::vector<Evento>> Aguardar() override {
    std::vector<Evento> eventos;
    for (;;) {
      // Nothing resets the flag or drains the eventfd, so one Interromper ends this wait and every
      // later one.
      if (interrompido_.load()) return eventos;
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {acordar_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Falha(Erro::DoErrno(errno, "vigiar fila"));
      }
      // The wake-up wins over file events that are ready in the same poll; those stay unread.
      if (fds[1].revents != 0 || interrompido_.load()) return eventos;
      alignas(inotify_event) char buf[64 * 1024];
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n < 0) {
        // The descriptor is non-blocking, so EAGAIN just means there is nothing to read yet: back
        // to poll.
        if (errno == EINTR || errno == EAGAIN) continue;
        return Falha(Erro::DoErrno(errno, "vigiar fila"));
      }
      for (ssize_t i = 0; i < n;) {
        inotify_event e;
        std::memcpy(&e, buf + i, sizeof e);
        const char* nome = buf + i + sizeof(inotify_event);
        // e.len counts the name's NUL padding: "a.json" arrives with len 16, so i advances 16 + 16
        // = 32 bytes, while strnlen below keeps 6.
        i += static_cast<ssize_t>(sizeof(inotify_event) + e.len);
        // Tested first because an overflow record carries no name and the e.len == 0 check would
        // drop it.
        if ((e.mask & IN_Q_OVERFLOW) != 0) {
          eventos.push_back({Evento::Tipo::Transbordou, {}});
          continue;
        }
        // The folder itself went away, or the watch was dropped.
        if ((e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
          return Falha(Erro::DoErrno(ENOENT, "vigiar fila: pasta removida ou movida"));
        }
        if ((e.mask & IN_ISDIR) != 0 || e.len == 0) continue;
        std::string texto(nome, ::strnlen(nome, e.len));
        if ((e.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          eventos.push_back({Evento::Tipo::Removido, std::move(texto)});
        } else if ((e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
          eventos.push_back({Evento::Tipo::Escrito, std::move(texto)});
        } else if ((e.mask & IN_CREATE) != 0) {
          eventos.push_back({Evento::Tipo::Criado, std::move(texto)});
        }
      }
      // A batch of subfolder events alone leaves the list empty, which callers would take for an
      // interruption, so the wait goes on.
      if (!eventos.empty()) return eventos;
    }
  }

  void Interromper() override {
    interrompido_.store(true);
    // An eventfd accepts only writes of at least 8 bytes, hence the 64-bit integer.
    const std::uint64_t um = 1;
    (void)!::write(acordar_, &um, sizeof um);
  }

 private:
  int inotify_;
  int acordar_;
  std::atomic<bool> interrompido_{false};
};

}  // namespace

Resultado<std::unique_ptr<Vigia>> VigiaDoSistema(const std::filesystem::path& pasta) {
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) return Falha(Erro::DoErrno(errno, "vigiar fila: inotify"));
  // IN_ONLYDIR makes the call fail if the path is not a folder; IN_EXCL_UNLINK silences files
  // already unlinked but still open.
  const std::uint32_t mascara = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;
  if (::inotify_add_watch(inotify, pasta.c_str(), mascara) < 0) {
    // Saved before close, which may overwrite errno.
    const int numero = errno;
    ::close(inotify);
    return Falha(Erro::DoErrno(numero, "vigiar fila " + pasta.string()));
  }
  const int acordar = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (acordar < 0) {
    const int numero = errno;
    ::close(inotify);
    return Falha(Erro::DoErrno(numero, "vigiar fila: eventfd"));
  }
  return std::unique_ptr<Vigia>(std::make_unique<VigiaInotify>(inotify, acordar));
}

}  // namespace zunaro::fila
