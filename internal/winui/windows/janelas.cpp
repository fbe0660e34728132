// The embedded-browser windows on Windows are not there yet: every request
// fails at once, so the table shows its failure box and frees the key, and
// the request can be repeated. Nothing is started.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "winui/janelas.hpp"

namespace zunaro::winui {

namespace {

constexpr std::string_view kAindaNao = "as janelas do agente ainda não existem no Windows";

class Lancador final : public LancadorJanelas {
 public:
  explicit Lancador(std::string caminho) : caminho_(std::move(caminho)) {}

  Resultado<std::shared_ptr<ProcessoJanela>> Lancar(const EspecJanela&) override {
    if (caminho_.empty()) return Falha(std::string(kAindaNao));
    return Falha("iniciar " + caminho_ + ": " + std::string(kAindaNao));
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
