#pragma once
// The agent's settings (config.json) and its per-user data directory.
//
// A store holds the current configuration record (the agent has one store,
// built by the entry). Readers get a shared, immutable record: a change is made by handing Salvar a
// changed copy, so a record somebody holds never changes under them and stays valid for as long as
// they keep it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arquivo/arquivo.hpp"
#include "erro/erro.hpp"
#include "json/json.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::config {

struct Config {
  std::string Porta;  // used verbatim after "127.0.0.1:"
  std::string BackendURL;
  std::string TerminalToken;  // in clear here, protected in the file
  // Absent (null in the file) and empty ([]) both allow no origin.
  json::ListaDeTextos OrigensPermitidas;
  bool IniciarComWindows = true;
  std::string NivelLog;

  friend bool operator==(const Config&, const Config&) = default;
};

// The data directory and its working folders, created (0700, parents
// included) when missing.
Resultado<std::filesystem::path> Dir();
Resultado<std::filesystem::path> LogsDir();
Resultado<std::filesystem::path> FilaDir();

// The user's data folder, under which Dir lives (pastas::Dados). Nothing is
// created.
Resultado<std::filesystem::path> PastaDeDadosDoUsuario();

// The configuration store of one data directory. The entry builds the
// agent's one and hands it down; tests build their own.
class Armazem {
 public:
  // `pasta` finds (and creates) the data directory on every use.
  using LocalizarPasta = std::function<Resultado<std::filesystem::path>()>;
  // `protetor` keeps the terminal token protected in the file; without one
  // loading and saving fail rather than handle the token in the clear.
  // `chamadas` reads and writes the file (see arquivo::Chamadas).
  explicit Armazem(std::shared_ptr<const protecao::Protetor> protetor, LocalizarPasta pasta = &Dir,
                   arquivo::Chamadas& chamadas = arquivo::ChamadasReais())
      : protetor_(std::move(protetor)), pasta_(std::move(pasta)), chamadas_(chamadas) {}

  Armazem(const Armazem&) = delete;
  Armazem& operator=(const Armazem&) = delete;

  // Reads config.json over the defaults (an unreadable or invalid file
  // gives the defaults), makes the result current and writes it back, unless
  // the file already holds exactly what would be written. A write error is
  // returned; the record stays current all the same.
  // A stored token that cannot be unprotected (its key unreachable or gone)
  // gives an empty token, so the agent runs unpaired; the write-back keeps
  // the stored text for a later start-up whose key is back, until a Salvar
  // replaces it.
  Resultado<std::shared_ptr<const Config>> Carregar();
  // Makes `nova` current and writes it; returns the write's result. The
  // record is current even when the write fails.
  Status Salvar(Config nova);
  // The current record, or nullptr before Carregar.
  std::shared_ptr<const Config> Atual();

 private:
  Resultado<std::filesystem::path> path();
  // What a write-back at loading keeps of the file it read.
  struct Lido {
    // A stored token that could not be read, written as it was while the
    // record's token is empty.
    std::string tokenIlegivel;
    // The stored protected form of the record's token, written again as it
    // was instead of a fresh one (whose random nonce would change the file).
    std::string tokenProtegido;
    // The file's bytes: when the write-back would write the same, it writes
    // nothing.
    std::optional<std::string> bytes;
  };
  Status salvarSemLock(const Config& c, const Lido& lido = {});

  const std::shared_ptr<const protecao::Protetor> protetor_;
  LocalizarPasta pasta_;
  arquivo::Chamadas& chamadas_;
  std::mutex mutex_;  // guards atual_ and the writing of config.json
  std::shared_ptr<const Config> atual_;
};

}  // namespace zunaro::config
