#pragma once
// Files written so that a crash or a power cut at any moment leaves either
// the old content or the new one, never a torn file. Every write goes to a
// temporary file in the same folder, is flushed to the disk, renamed onto its
// name, and the rename itself is made durable (Linux: the folder is flushed;
// Windows: the rename is written through).
//
// "Owner only" below is permission 0600 for files and 0700 for folders on
// Linux; on Windows, a protected access list (nothing inherited) that grants
// the current user alone full control, folders passing it on to what is
// created inside them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::arquivo {

namespace fs = std::filesystem;

// A path from UTF-8 text and back. Our texts are UTF-8; on Windows a path of
// a narrow string would be read in the C library's code page and garble
// "João", so every path built from our own text goes through here. Bytes
// that are not valid UTF-8 become U+FFFD on Windows (never an exception).
fs::path CaminhoUtf8(std::string_view utf8);
std::string TextoUtf8(const fs::path& caminho);

// The system calls this package makes on a caller's behalf, by what they
// do (Linux / Windows). The clean-up of a temporary file after an earlier
// failure is none of them.
enum class Chamada {
  Abrir,        // open / CreateFileW
  CriarPasta,   // mkdir / CreateDirectoryW
  Ler,          // read / ReadFile
  Escrever,     // write / WriteFile
  Restringir,   // fchmod / SetSecurityInfo: the temporary file made owner only
  Descarregar,  // fsync / FlushFileBuffers
  Fechar,       // close / CloseHandle
  Substituir,   // rename / MoveFileExW replacing: a Substituir's publication
  Publicar,     // link / MoveFileExW not replacing: a NaoSubstituir's
  Apagar,       // unlink / DeleteFileW
};

// Asked before each of those calls; what tests fill to make a chosen call
// fail, such as the write of a queue item or of the configuration with a
// full disk. Every function below takes one, ChamadasReais() when not given.
// May be asked from several threads at once.
class Chamadas {
 public:
  virtual ~Chamadas() = default;
  // An errno value makes this call fail with it, without reaching the
  // system; nullopt lets it through. Linux: that errno (EINTR included,
  // which this package retries). Windows: the Win32 code of the same
  // condition (ENOSPC is ERROR_DISK_FULL, EIO ERROR_IO_DEVICE, EACCES
  // ERROR_ACCESS_DENIED, ...), so the error is still E(std::errc::...) of
  // it; Windows calls are never interrupted, and EINTR fails like the
  // others.
  virtual std::optional<int> Falhar(Chamada chamada) = 0;
  // Most bytes one write may transfer (0 = no limit), as a pipe or a
  // signal may do.
  virtual std::size_t LimiteDeEscrita() { return 0; }
};

// Lets every call through; lives for the whole process.
Chamadas& ChamadasReais();

// Creates the folder and every missing parent, owner only (0700). Folders
// that already exist keep their permission; a path component that exists but
// is not a folder fails with ENOTDIR.
Status CriarPastas(const fs::path& pasta, Chamadas& chamadas = ChamadasReais());

// Reads a whole file.
Resultado<std::string> LerTudo(const fs::path& caminho, Chamadas& chamadas = ChamadasReais());

enum class Modo {
  Substituir,     // replace an existing file
  NaoSubstituir,  // fail with EEXIST (file_exists) when the name is taken
};

// Writes `bytes` durably as `destino`, owner only (0600). The temporary
// file is `temporario` when given (it must be in the same folder; it is
// created or truncated, never followed when it is a symbolic link, and ends
// owner only even if it existed with wider access), otherwise a fresh
// unique hidden name in the same folder ending in ".tmp" (created
// exclusively).
//
// On failure the temporary file is removed whenever it was opened (a given
// temporary name that could not be opened is left as it is) and the
// destination is untouched, with one exception: when only the final flush of
// the folder fails, a Substituir has already replaced the destination (it
// holds the complete new bytes; their survival across a power cut is what
// could not be confirmed), while a NaoSubstituir takes its new name back, so
// a caller told "failed" never finds the file there.
//
// NaoSubstituir publishes with link(2) on Linux and with a rename that may
// not replace on Windows (MoveFileExW without MOVEFILE_REPLACE_EXISTING), so
// an existing destination is never opened or changed, and two writers racing
// for one name get exactly one winner. On Windows the rename is written
// through (MOVEFILE_WRITE_THROUGH) and there is no separate flush of the
// folder after it.
Status EscreverDuravel(const fs::path& destino, std::string_view bytes, Modo modo,
                       const std::optional<fs::path>& temporario = std::nullopt,
                       Chamadas& chamadas = ChamadasReais());

// True for a name of the form EscreverDuravel gives its own temporary files:
// "." + the destination's name + "." + 16 lower-case hexadecimal digits +
// ".tmp". A process killed in the middle of a write leaves such a file behind;
// nothing else is ever named so by this package.
bool EhTemporario(std::string_view nome);

// Removes a file and flushes its folder, so the removal survives a power cut;
// a missing file (or a missing folder) is success.
Status RemoverSeExistir(const fs::path& caminho, Chamadas& chamadas = ChamadasReais());

// Removes a file without flushing its folder: a power cut may bring the file
// back until SincronizarPasta of its folder has returned. For many removals
// in a row, where one flush serves them all. A missing file is success.
Status RemoverSemSincronizar(const fs::path& caminho, Chamadas& chamadas = ChamadasReais());

// Flushes a folder, so that the new names, renames and removals made in it so
// far survive a power cut.
Status SincronizarPasta(const fs::path& pasta, Chamadas& chamadas = ChamadasReais());

}  // namespace zunaro::arquivo
