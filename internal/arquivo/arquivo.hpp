#pragma once
// Files written so that a crash or a power cut at any moment leaves either
// the old content or the new one, never a torn file. Every write goes to a
// temporary file in the same folder, is flushed to the disk, renamed onto its
// name, and the folder itself is flushed so the rename survives.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro/erro.hpp"

namespace zunaro::arquivo {

namespace fs = std::filesystem;

// Creates the folder and every missing parent with permission 0700.
Status CriarPastas(const fs::path& pasta);

// Reads a whole file.
Resultado<std::string> LerTudo(const fs::path& caminho);

enum class Modo {
  Substituir,     // replace an existing file
  NaoSubstituir,  // fail with EEXIST (file_exists) when the name is taken
};

// Writes `bytes` durably as `destino` with permission 0600. The temporary
// file is `temporario` when given (it must be in the same folder), otherwise
// a fresh unique name in the same folder ending in ".tmp". On failure the
// destination is untouched and the temporary file is removed when we created
// it (a given temporary name that could not be opened is left as it is).
Status EscreverDuravel(const fs::path& destino, std::string_view bytes, Modo modo,
                       const std::optional<fs::path>& temporario = std::nullopt);

// Removes a file; a missing file is success.
Status RemoverSeExistir(const fs::path& caminho);

}  // namespace zunaro::arquivo
