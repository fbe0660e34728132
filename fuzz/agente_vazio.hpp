#pragma once
// The agent a fuzz target routes through: a store that was never loaded, so
// nothing is allowed or queued and no handler reaches the disk or the
// network. Shared by the HTTP/1.1 and HTTP/2 targets.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agente/partes.hpp"
#include "config/config.hpp"

namespace zunaro::fuzz {

namespace z = zunaro;

// Never asked to send: the punch handler refuses before it queues anything.
class SemEnvio final : public z::sincronizacao::Enviador {
 public:
  z::Resultado<z::sincronizacao::RespostaAPI> enviar(const z::config::Config&,
                                                     const z::fila::Item&) override {
    return z::Falha(std::string("sem backend"));
  }
};
class SemProtecao final : public z::protecao::Protetor {
 public:
  z::Resultado<std::string> Proteger(std::string_view) const override {
    return z::Falha(std::string("sem protetor"));
  }
  z::Resultado<std::string> Desproteger(std::string_view) const override {
    return z::Falha(std::string("sem protetor"));
  }
};

// An agent whose store was never loaded: no configuration, so nothing is
// allowed or queued. Lives for the whole run.
inline z::agente::Partes& partes() {
  static z::agente::Partes* p = [] {
    auto protetor = std::make_shared<SemProtecao>();
    auto semPasta = []() -> z::Resultado<std::filesystem::path> {
      return z::Falha(std::string("sem pasta"));
    };
    auto* config = new z::config::Armazem(protetor, semPasta);
    auto* sinc = new z::sincronizacao::Sincronizacao(
        std::make_shared<SemEnvio>(), semPasta, protetor,
        z::sincronizacao::Registro{[](std::string_view) {}, [](std::string_view) {},
                                   [](std::string_view) {}},
        [config] { return config->Atual(); });
    return new z::agente::Partes{*config, semPasta, protetor, *sinc, {}, nullptr};
  }();
  return *p;
}

}  // namespace zunaro::fuzz
