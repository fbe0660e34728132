#include "server/log_requisicoes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "logger/logger.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::server {

namespace {
// The line's one format: the log formats it straight into its own line, and
// linhaDeLog gives the same text. The path is the client's, decoded: the
// log writes any control byte in it as an escape, so it cannot start a line.
constexpr std::string_view kFormatoLinha = "{} {} -> {}";
}  // namespace

std::string linhaDeLog(std::string_view metodo, std::string_view caminho,
                       std::chrono::nanoseconds duracao) {
  return fmt::format(kFormatoLinha, metodo, caminho, tempo::DuracaoCompacta(duracao));
}

Handler logRequisicoes(Handler h) {
  return [h = std::move(h)](Resposta& w, const Requisicao& r) {
    auto inicio = std::chrono::steady_clock::now();
    h(w, r);
    auto decorrido = std::chrono::steady_clock::now() - inicio;
    logger::Info(kFormatoLinha, r.metodo, r.caminho, tempo::DuracaoCompacta(decorrido));
  };
}

}  // namespace zunaro::server
