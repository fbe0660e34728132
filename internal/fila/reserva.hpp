#pragma once
// How much the queue may take before a new punch is refused. Any local
// process can post punches; a flood of them must neither fill the disk that
// the user's other work (and the agent's own log and settings) lives on, nor
// grow the folder until every listing and every start crawls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "erro/erro.hpp"

namespace zunaro::fila {

// Bytes the current user may still write on the file system that holds
// `pasta`.
using SondaEspaco = std::function<Resultado<std::uint64_t>(const std::filesystem::path& pasta)>;

// The system's answer: what is available to an unprivileged user (Linux:
// statvfs's f_bavail; Windows: GetDiskFreeSpaceExW's bytes available to the
// caller), through std::filesystem::space.
Resultado<std::uint64_t> EspacoLivre(const std::filesystem::path& pasta);

struct Reserva {
  // A new punch is refused once the queue holds this many. Far beyond what
  // a terminal gathers offline (a thousand people punching four times a day
  // for a month), and a folder every listing still reads in seconds.
  std::int64_t maximoItens = 100'000;
  // A new punch is refused while less than this is free: the agent's own log
  // (four files of 5 MiB) and its settings still have room to be written.
  std::uint64_t livreMinimo = 64ull * 1024 * 1024;
  SondaEspaco espacoLivre = &EspacoLivre;
};

// Whether one more item may be queued in `dir`, which holds `pendentes`
// items when that count is known without reading the folder (it is not
// read for it: this runs for every punch). Fails with a message saying
// which bound was reached. A probe that cannot answer refuses nothing: the
// write itself will say if the disk is full.
Status Cabe(const std::filesystem::path& dir, std::optional<std::int64_t> pendentes,
            const Reserva& reserva);

}  // namespace zunaro::fila
