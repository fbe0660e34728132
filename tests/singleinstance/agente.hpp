#pragma once
// One agent start as a real process of its own (the helper program
// ajudante), in a session of the test's choosing, answering whether the
// guard lets it go on. One implementation per platform
// (linux/agente.cpp, windows/agente.cpp).

#include <memory>
#include <optional>
#include <string>

namespace zunaro::singleinstance::teste {

class Agente {
 public:
  // `sessao`: Linux, the runtime folder (XDG_RUNTIME_DIR; empty: unset);
  // Windows, the mutex name (empty: the agent's real one).
  explicit Agente(const std::string& sessao);
  ~Agente();
  Agente(const Agente&) = delete;
  Agente& operator=(const Agente&) = delete;

  // The child's answer, waiting generously for a loaded machine.
  std::optional<bool> Resposta();
  // Ends the child without a chance to clean anything up.
  void Matar();

 private:
  struct Processo;
  std::unique_ptr<Processo> p_;
};

// A session that no other test shares, gone with the object: Linux, a new
// runtime folder; Windows, a mutex name of its own.
class Sessao {
 public:
  Sessao();
  ~Sessao();
  Sessao(const Sessao&) = delete;
  Sessao& operator=(const Sessao&) = delete;

  const std::string& Nome() const { return nome_; }
  // Garantir of this very process, in this session.
  bool GarantirAqui() const;

 private:
  std::string nome_;
};

}  // namespace zunaro::singleinstance::teste
