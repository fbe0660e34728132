#include "singleinstance/agente.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "apoio/sistema.hpp"
#include "singleinstance/singleinstance.hpp"

namespace zunaro::singleinstance::teste {

namespace fs = std::filesystem;

struct Agente::Processo {
  pid_t pid = -1;
  int saida = -1, entrada = -1;
};

Agente::Agente(const std::string& runtime) : p_(std::make_unique<Processo>()) {
  int saida[2], entrada[2];
  if (::pipe(saida) != 0 || ::pipe(entrada) != 0) return;
  p_->pid = ::fork();
  if (p_->pid == 0) {
    ::dup2(entrada[0], 0);
    ::dup2(saida[1], 1);
    ::close(entrada[0]), ::close(entrada[1]), ::close(saida[0]), ::close(saida[1]);
    if (runtime.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ::execl(ZUNARO_AJUDANTE, ZUNARO_AJUDANTE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(entrada[0]);
  ::close(saida[1]);
  p_->saida = saida[0];
  p_->entrada = entrada[1];
}

Agente::~Agente() {
  Matar();
  if (p_->saida >= 0) ::close(p_->saida);
}

std::optional<bool> Agente::Resposta() {
  pollfd p{p_->saida, POLLIN, 0};
  if (::poll(&p, 1, 60000) != 1) return std::nullopt;
  char c = 0;
  if (::read(p_->saida, &c, 1) != 1) return std::nullopt;
  return c == '1';
}

void Agente::Matar() {
  if (p_->pid <= 0) return;
  ::kill(p_->pid, SIGKILL);
  ::waitpid(p_->pid, nullptr, 0);
  ::close(p_->entrada);
  p_->pid = -1;
}

Sessao::Sessao() {
  nome_ = apoio::NovaPastaUnica(fs::temp_directory_path(), "singleinstance_test.").string();
}

Sessao::~Sessao() {
  std::error_code ec;
  fs::remove_all(nome_, ec);
}

bool Sessao::GarantirAqui() const {
  ::setenv("XDG_RUNTIME_DIR", nome_.c_str(), 1);
  return Garantir();
}

}  // namespace zunaro::singleinstance::teste
