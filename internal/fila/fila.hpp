#pragma once
// The offline queue: one JSON file per accepted punch in a folder, so that a
// punch survives a restart of the agent or of the machine until the backend
// has taken it. The folder is the queue; only its count of pending items is
// also kept in memory, under a watch of the folder (contador.hpp).
//
// Durability: a new item becomes visible under its name only once its bytes
// are on disk (written beside it, flushed, then hard-linked into place), so a
// crash leaves either no file or a complete one, and an existing punch is
// never overwritten by a new one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// `chamadas`: see arquivo::Chamadas.
Resultado<Item> Enfileirar(const fs::path& dir, const protecao::Protetor& protetor,
                           std::string_view matricula, std::string_view pin,
                           tempo::Instante capturadoEm,
                           arquivo::Chamadas& chamadas = arquivo::ChamadasReais());

// Every readable item of the folder, earliest capture first. Files that are
// not "<name>.json", cannot be read or parsed, or whose PIN cannot be
// recovered are skipped and left where they are.
Resultado<std::vector<Item>> Listar(const fs::path& dir, const protecao::Protetor& protetor);

// The names of the folder's item files without their ".json", in byte
// order, which for the queue's own ids is the order of capture (within one
// UTC offset). Reads no file; folders and other names are left out.
Resultado<std::vector<std::string>> ListarNomes(const fs::path& dir);

// Reads the item of one file named by ListarNomes: fails when it cannot be
// read or parsed, or its PIN recovered (Listar skips such files).
Resultado<Item> Ler(const fs::path& dir, const protecao::Protetor& protetor, std::string_view nome);

// The hidden folder inside the queue folder that delivered items pass
// through on their way out. Listar, ListarNomes and Contar skip folders, so
// an item moved there is no longer pending; VarrerEntregues deletes what it
// holds. A crash leaves it as it was: its files are never sent again, and
// are swept later.
inline constexpr std::string_view kPastaEntregues = ".entregues";

// Takes a delivered item out of the queue at the cost of one rename (no
// flush, no deletion): its file moves into kPastaEntregues, replacing a file
// of the same name there. A file already gone is success. A power cut
// before the folder is next flushed (ConfirmarRemocoes) may bring the file
// back, and the punch is then sent again, as after a removal that failed.
Status MoverEntregue(const fs::path& dir, std::string_view id);

// Deletes up to `maximo` files of kPastaEntregues (no flush: a deletion
// undone by a power cut is swept again). True when nothing is left there.
bool VarrerEntregues(const fs::path& dir, std::size_t maximo);

// Makes the moves made so far with MoverEntregue durable: a pass that
// delivers many items pays for one flush of the folder, not one per item.
Status ConfirmarRemocoes(const fs::path& dir);

// Number of items Listar returns, 0 when the folder cannot be listed.
std::int64_t Contar(const fs::path& dir, const protecao::Protetor& protetor);

// Records one rejection by the backend: rewrites the item's file atomically
// with one more attempt and `mensagem` as the last error. The caller's item is
// not changed. An item whose file no longer exists (delivered meanwhile) is
// not written back: that fails with no_such_file_or_directory.
Status RegistrarFalha(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
                      std::string_view mensagem,
                      arquivo::Chamadas& chamadas = arquivo::ChamadasReais());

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

// Whether a directory entry's name is an item file's: its extension (from
// the last full stop, with no separator after it) is exactly ".json".
bool nomeDeItem(std::string_view nome);
// Reads and parses one item file; its id must be simple (idSimples).
Resultado<Item> LerArquivo(const fs::path& arquivo, const protecao::Protetor& protetor);
// Every readable item of the folder, in directory order, with its file name.
Status ParaCadaItem(const fs::path& dir, const protecao::Protetor& protetor,
                    const std::function<void(const std::string& nome, Item&& item)>& f);

// Serializes and writes the item's file. NaoSubstituir fails with
// file_exists when the name is taken.
Status salvar(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
              arquivo::Modo modo, arquivo::Chamadas& chamadas = arquivo::ChamadasReais());
// The exact bytes of an item's file (PIN protected).
Resultado<std::string> serializar(const protecao::Protetor& protetor, const Item& item);
// Parses a file's bytes into an item (PIN recovered).
Resultado<Item> interpretar(const protecao::Protetor& protetor, std::string_view bytes);

}  // namespace zunaro::fila
