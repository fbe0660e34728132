#include <memory>
#include <string>

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::sincronizacao {

Registro RegistroDoLogger() {
  return Registro{
      [](std::string_view linha) { logger::Info("{}", linha); },
      [](std::string_view linha) { logger::Warn("{}", linha); },
      [](std::string_view linha) { logger::Error("{}", linha); },
  };
}

namespace {
// Built on first use and kept for the life of the process: the periodic task
// and the punch handler must share one guard and one connection.
Sincronizador& doProcesso(std::shared_ptr<ClienteHTTP>* cliente = nullptr) {
  static auto clienteDoProcesso = std::make_shared<ClienteHTTP>();
  static Sincronizador sincronizador(
      clienteDoProcesso, [] { return config::FilaDir(); }, RegistroDoLogger());
  if (cliente) *cliente = clienteDoProcesso;
  return sincronizador;
}
}  // namespace

void SincronizarPendentes(std::shared_ptr<const config::Config> cfg) {
  doProcesso().SincronizarPendentes(std::move(cfg));
}

Resultado<RespostaAPI> enviar(const config::Config& cfg, const fila::Item& item) {
  std::shared_ptr<ClienteHTTP> cliente;
  doProcesso(&cliente);
  return cliente->enviar(cfg, item);
}

}  // namespace zunaro::sincronizacao
