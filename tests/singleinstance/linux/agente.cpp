/*
 * Starts the helper as a child process with pipes for its stdin and stdout, and gives tests a
 * throwaway runtime folder to run it in. The constructor keeps the parent's pipe ends in Processo;
 * Resposta reads one byte of the child's answer, and Matar kills the child and drops its stdin
 * pipe.
 */
#include "singleinstance/agente.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "apoio/sistema.hpp"
#include "singleinstance/singleinstance.hpp"

namespace zunaro::singleinstance::teste {

namespace fs = std::filesystem;

struct Agente::Processo {
  std::optional<apoio::Processo> filho;
  int saida = -1, entrada = -1;
};

Agente::Agente(const std::string& runtime) : p_(std::make_unique<Processo>()) {
  int saida[2], entrada[2];
  if (::pipe2(saida, O_CLOEXEC) != 0) return;
  if (::pipe2(entrada, O_CLOEXEC) != 0) {
    ::close(saida[0]), ::close(saida[1]);
    return;
  }
  auto ambiente = apoio::AmbienteSem({"XDG_RUNTIME_DIR"});
  if (!runtime.empty()) ambiente.push_back("XDG_RUNTIME_DIR=" + runtime);
  p_->filho.emplace(std::vector<std::string>{ZUNARO_AJUDANTE}, ambiente, fs::path(),
                    std::vector<std::pair<int, int>>{{entrada[0], 0}, {saida[1], 1}});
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
  if (p_->saida < 0) return std::nullopt;
  pollfd p{p_->saida, POLLIN, 0};
  // A child that dies without answering wakes poll too, through the hang-up; read then returns 0
  // and the result is nullopt.
  if (::poll(&p, 1, 60000) != 1) return std::nullopt;
  char c = 0;
  if (::read(p_->saida, &c, 1) != 1) return std::nullopt;
  return c == '1';
}

void Agente::Matar() {
  // The destructor calls this again after a test's own call, so a second run must not close
  // entrada twice.
  if (!p_->filho) return;
  p_->filho->Parar(SIGKILL);
  p_->filho.reset();
  ::close(p_->entrada);
  p_->entrada = -1;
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
