#pragma once
// The agent's parts. The entry builds each of them once and hands them down
// by reference: the route tables and the tray reach the configuration, the
// queue, the synchronization, the capture adapters and the reader facility
// only through here, never through process-wide state, so a test builds an
// agent of its own with fakes where the platform cannot run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "config/config.hpp"
#include "erro/erro.hpp"
#include "fila/reserva.hpp"
#include "identificacao/identificacao.hpp"
#include "leitores/leitores.hpp"
#include "protecao/protecao.hpp"
#include "sincronizacao/sincronizacao.hpp"

namespace zunaro::agente {

struct Partes {
  // The configuration store; its current record is read at every use, so a
  // saved change counts from the next request.
  config::Armazem& config;
  // Finds (and creates) the queue folder at every use: it may be gone, or
  // not a folder, for a while.
  std::function<Resultado<std::filesystem::path>()> fila;
  // Protects the PINs in the queue files.
  std::shared_ptr<const protecao::Protetor> protetor;
  // Runs every synchronization pass; a punch asks it for one. It keeps the
  // pending count of the same queue folder as `fila` finds.
  sincronizacao::Sincronizacao& sincronizacao;
  // A new list of capture adapters per call.
  identificacao::Provedor adapters;
  // The platform's reader facility, for the reader test page.
  std::shared_ptr<leitores::Biblioteca> leitores;
  // How much the queue may take before a punch is refused, and how the free
  // space of its disk is read (tests hand in a probe of their own).
  fila::Reserva reserva{};
};

// The queued punches as the status answer, the settings page and the tray
// show them: an error when the queue folder cannot be had, 0 when it cannot
// be listed.
Resultado<std::int64_t> Pendentes(const Partes& partes);

}  // namespace zunaro::agente
