#pragma once
// Windows: files and folders that only the current user may open, the
// counterpart of modes 0600 and 0700. The access list is protected (nothing
// is inherited from the folder above, where AppData's own list lets SYSTEM
// and the administrators in) and holds one entry: the user of this process,
// full control. A folder's entry is inherited by what is created inside it.
//
// For the platform code of packages that create private files (arquivo,
// logger, tlsutil); core code never sees it.

#include <windows.h>

#include "erro/erro.hpp"

namespace zunaro::arquivo::privado {

enum class Tipo { Arquivo, Pasta };

// Security attributes for CreateFileW or CreateDirectoryW; built once per
// process and valid until it ends. Fails only when the process's own user
// cannot be read from its token.
Resultado<SECURITY_ATTRIBUTES*> Atributos(Tipo tipo);

// Puts the owner-only list on an open file (opened with WRITE_DAC): a file
// that existed before keeps the list it had, whatever CreateFileW was given.
// Not counted by the fault injection; arquivo's own calls are.
Status Restringir(HANDLE arquivo, Tipo tipo);

}  // namespace zunaro::arquivo::privado
