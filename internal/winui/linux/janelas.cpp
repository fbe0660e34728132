/*
 * Opens each window as a helper process and keeps one end of a socket pair to it; the other end
 * becomes the child's standard input. A launch settles the helper's path, spawns it with title,
 * address, width and height as arguments, and returns an object that holds the pid and the socket.
 * One thread can block in Aguardar while another calls Trazer, and the mutex guards only the
 * socket.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "winui/janela_protocolo.hpp"
#include "winui/janelas.hpp"
#include "winui/linux/filhos.hpp"
#include "winui/linux/pasta_privada.hpp"

namespace zunaro::winui {

namespace {

class Auxiliar final : public ProcessoJanela {
 public:
  Auxiliar(int pid, int canal) : pid_(pid), canal_(canal) {}
  ~Auxiliar() override { fechar(); }

  void Trazer() override {
    std::lock_guard trava(mu_);
    if (canal_ < 0) return;
    // A helper that is gone or not reading loses the request, nothing more.
    (void)send(canal_, &kComandoTrazer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  int Aguardar() override {
    // Waits without the lock, or Trazer would block for as long as the window lives. Call once:
    // this reaps the pid, which the system may then reuse.
    int saida = aguardarFilho(pid_);
    fechar();
    return saida;
  }

 private:
  void fechar() {
    // Under the lock: a Trazer racing with the end must never write to a
    // descriptor number that has been reused.
    std::lock_guard trava(mu_);
    if (canal_ >= 0) close(canal_);
    canal_ = -1;
  }

  std::mutex mu_;
  const int pid_;
  int canal_;
};

class Lancador final : public LancadorJanelas {
 public:
  explicit Lancador(std::string caminho) : caminho_(std::move(caminho)) {}

  Resultado<std::shared_ptr<ProcessoJanela>> Lancar(const EspecJanela& espec) override {
    std::string caminho = caminho_;
    if (caminho.empty()) {
      auto pasta = PastaPrivada();
      if (!pasta) return Falha(pasta.error());
      caminho = (*pasta / kNomeAuxiliar).string();
    }
    int par[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) {
      return Falha(Erro::DoErrno(errno, "criar canal da janela"));
    }
    auto pid = iniciarFilho({caminho, espec.titulo, espec.endereco, std::to_string(espec.largura),
                             std::to_string(espec.altura)},
                            false, par[1]);
    // The child has its own copy as descriptor 0. Were this one kept, the channel would still look
    // open after the child died.
    close(par[1]);
    if (!pid) {
      close(par[0]);
      return Falha(pid.error());
    }
    return std::make_shared<Auxiliar>(*pid, par[0]);
  }

 private:
  std::string caminho_;
};

}  // namespace

std::shared_ptr<LancadorJanelas> LancadorDoSistema() {
  return std::make_shared<Lancador>("");
}

std::shared_ptr<LancadorJanelas> LancadorComAuxiliar(std::string caminho) {
  return std::make_shared<Lancador>(std::move(caminho));
}

}  // namespace zunaro::winui
