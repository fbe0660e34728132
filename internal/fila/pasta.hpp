#pragma once
// The queue folder, looked up once and then kept. Its locator (config's
// FilaDir) creates every missing folder of the path on each call, one
// system call or more per level, while the folder is there nearly always:
// a punch must not pay for that. The folder can still be removed while the
// agent runs (by hand, by a cleaner); whoever finds it gone says so
// (Sumiu), and the next Obter looks it up, and so creates it, again.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "erro/erro.hpp"

namespace zunaro::fila {

class Pasta {
 public:
  // Finds the queue folder and creates what is missing of it.
  using Localizar = std::function<Resultado<std::filesystem::path>()>;

  explicit Pasta(Localizar localizar);
  Pasta(const Pasta&) = delete;
  Pasta& operator=(const Pasta&) = delete;

  // The folder: the one found before, or the locator's answer (a failure is
  // not kept: the next call asks again). Any thread.
  Resultado<std::filesystem::path> Obter();

  // Whether `dir`, given by Obter to an operation that then failed, is no
  // longer a folder; if so, the next Obter looks it up again. Any thread.
  bool Sumiu(const std::filesystem::path& dir);

 private:
  Localizar localizar_;
  std::mutex mutex_;  // guards achada_
  std::optional<std::filesystem::path> achada_;
};

}  // namespace zunaro::fila
