#include "inicio/inicio.hpp"

#include <system_error>
#include <utility>

#include "logger/logger.hpp"

namespace zunaro::inicio {

ServicoLocal::ServicoLocal(std::unique_ptr<server::Servico> servico)
    : servico_(std::move(servico)) {}

ServicoLocal::~ServicoLocal() {
  Parar();
}

void ServicoLocal::Parar() {
  std::call_once(parado_, [this] {
    servico_->Parar();
    // Both listeners have shut down (or their deadline has passed and their
    // connections were closed), so serving has ended.
    if (https_.joinable()) https_.join();
    if (config_.joinable()) config_.join();
  });
}

Status ServicoLocal::PaginasNoAr() {
  // The listener's task binds moments after the start; a click can only
  // come once the tray has the service, so the wait is nearly always none.
  return servico_->AguardarConfig(std::chrono::seconds(5));
}

Resultado<std::shared_ptr<ServicoLocal>> IniciarServico(agente::Partes& partes,
                                                        const std::filesystem::path& dados,
                                                        Opcoes opcoes) {
  auto novo = server::Servico::Novo(partes, dados, std::move(opcoes.servidor));
  if (!novo) return Falha(novo.error());
  std::shared_ptr<ServicoLocal> local(new ServicoLocal(std::move(*novo)));
  server::Servico& s = *local->servico_;
  try {
    local->https_ = std::thread([&s, &partes, porta = std::move(opcoes.portaHTTPS)] {
      std::string p = porta;
      if (p.empty()) {
        auto atual = partes.config.Atual();
        if (atual) p = atual->Porta;
      }
      if (auto r = s.Iniciar(p); !r) {
        logger::Error("servidor local encerrou com erro: {}", r.error().Mensagem());
      }
    });
    // A settings listener that cannot start (the port taken) would otherwise
    // go unnoticed: the page just never answers.
    local->config_ = std::thread([&s, porta = std::move(opcoes.portaConfig)] {
      if (auto r = s.IniciarConfig(porta); !r) {
        logger::Error("falha ao iniciar página de configurações: {}", r.error().Mensagem());
      }
    });
  } catch (const std::system_error& e) {
    // Whatever started is stopped and joined with the object.
    return Falha(Erro(std::string("iniciar tarefas do serviço local: ") + e.what()));
  }
  s.IniciarSincronizacaoPeriodica(opcoes.periodoSincronizacao);
  return local;
}

}  // namespace zunaro::inicio
