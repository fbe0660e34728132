#pragma once
// The offline queue: one JSON file per accepted punch in a folder, so that a
// punch survives a restart of the agent or of the machine until the backend
// has taken it. The queue keeps nothing in memory; the folder is the queue.
//
// Durability: a new item becomes visible under its name only once its bytes
// are on disk (written beside it, flushed, then hard-linked into place), so a
// crash leaves either no file or a complete one, and an existing punch is
// never overwritten by a new one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "erro/erro.hpp"
#include "protecao/protecao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::fila {

namespace fs = std::filesystem;

// One queued punch. In memory the PIN is always in clear; on disk it is
// protected by the protector the operations are given (see protecao).
struct Item {
  std::string ID;
  std::string Matricula;
  std::string PIN;
  tempo::Instante CapturadoEm;
  std::int64_t Tentativas = 0;
  std::string UltimoErro;
};

// Queues a punch taken at `capturadoEm`. If another punch already holds the
// file of that instant (two punches at the same clock reading), the instant is
// moved forward one nanosecond at a time until a free name is found; the
// returned item carries the instant and ID actually stored.
Resultado<Item> Enfileirar(const fs::path& dir, const protecao::Protetor& protetor,
                           std::string_view matricula, std::string_view pin,
                           tempo::Instante capturadoEm);

// Every readable item of the folder, earliest capture first. Files that are
// not "<name>.json", cannot be read or parsed, or whose PIN cannot be
// recovered are skipped and left where they are.
Resultado<std::vector<Item>> Listar(const fs::path& dir, const protecao::Protetor& protetor);

// Deletes an item's file; a file already gone is success.
Status Remover(const fs::path& dir, std::string_view id);

// Like Remover, but the removal is only sure to survive a power cut once
// ConfirmarRemocoes of the folder has returned: a pass that delivers many
// items pays for one flush of the folder, not one per item. A removal undone
// by a power cut means that punch is sent again, as after an accepted send
// whose removal failed; the backend recognises the repeat.
Status RemoverSemConfirmar(const fs::path& dir, std::string_view id);
// Makes the removals made so far with RemoverSemConfirmar durable.
Status ConfirmarRemocoes(const fs::path& dir);

// Number of items Listar returns, 0 when the folder cannot be listed.
std::int64_t Contar(const fs::path& dir, const protecao::Protetor& protetor);

// Records one rejection by the backend: rewrites the item's file atomically
// with one more attempt and `mensagem` as the last error. The caller's item is
// not changed. An item whose file no longer exists (delivered meanwhile) is
// not written back: that fails with no_such_file_or_directory.
Status RegistrarFalha(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
                      std::string_view mensagem);

// Removes the temporary files that interrupted writes of item files left in
// the folder ("." + name + ".json." + 16 hex digits + ".tmp", see
// arquivo::EhTemporario) once they are older than `idade`: a write in progress
// takes far less. Nothing else is touched. Returns how many were removed;
// failures are ignored (the next sweep tries again).
std::int64_t LimparTemporarios(const fs::path& dir, std::chrono::seconds idade);

// dir / (id + ".json").
fs::path caminho(const fs::path& dir, std::string_view id);

// ---- package-private, visible for the queue's own tests ----

// Whether `id` may name an item's file: not empty, no separator, and nothing
// Windows refuses in a file name (the characters <>:"/\|?*, control
// characters, the device names CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-COM9 and LPT0-LPT9 (and COM or LPT with a superscript 1 to 3), with
// or without an extension, a final dot or space), on every platform.
bool idSimples(std::string_view id);

// Serializes and writes the item's file. NaoSubstituir fails with
// file_exists when the name is taken.
Status salvar(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
              arquivo::Modo modo);
// The exact bytes of an item's file (PIN protected).
Resultado<std::string> serializar(const protecao::Protetor& protetor, const Item& item);
// Parses a file's bytes into an item (PIN recovered).
Resultado<Item> interpretar(const protecao::Protetor& protetor, std::string_view bytes);

}  // namespace zunaro::fila
