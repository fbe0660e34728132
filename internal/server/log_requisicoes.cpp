#include "server/log_requisicoes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "logger/logger.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {

std::string linhaDeLog(std::string_view metodo, std::string_view caminho,
                       std::chrono::nanoseconds duracao) {
  return fmt::format("{} {} -> {}", metodo, caminho, tempo::DuracaoCompacta(duracao));
}

Handler logRequisicoes(Handler h) {
  return [h = std::move(h)](Resposta& w, const Requisicao& r) {
    auto inicio = std::chrono::steady_clock::now();
    h(w, r);
    auto decorrido = std::chrono::steady_clock::now() - inicio;
    logger::Info("{}", linhaDeLog(r.metodo, r.caminho, decorrido));
  };
}

}  // namespace zunaro::server
