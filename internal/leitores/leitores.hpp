#pragma once
// Fingerprint readers as the operating system's own reader facility sees
// them, without any vendor SDK: the list of readers for the reader test page,
// and one capture that proves a reader answers.
//
// On Linux the facility is libfprint. It is loaded on first use and kept
// loaded, so the agent starts and runs on a machine without it; every
// operation then reports that it is missing. libfprint's calls are made by
// one thread of its own that runs the GLib main context, never by a caller.
//
// On Windows the list comes from Windows PowerShell's Get-PnpDevice, run as a
// child process from the system folder, and the capture goes through the
// Windows Biometric Framework (winbio.dll, loaded from the system folder on
// first use and kept loaded).
//
// The algorithms (deadlines, cancellation, releasing the device exactly once,
// the error texts) are written against Biblioteca, the few calls they need,
// so that tests can put a fake in its place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"

namespace zunaro::leitores {

// One reader the facility lists.
struct DispositivoDetectado {
  std::string NomeAmigavel;
  // libfprint: the driver that serves the reader; Windows: the manufacturer.
  std::string Fabricante;
  // libfprint: "<driver>:<device id>", stable while plugged in; Windows: the
  // device instance identifier.
  std::string InstanceID;
  std::string Status;  // Windows: as Get-PnpDevice reports it ("OK", "Error", ...)
};

// The result of one generic capture.
struct AmostraGenerica {
  // Linux: position of the reader in libfprint's list (0 = first reader
  // listed); Windows: the biometric unit identifier.
  std::uint32_t Unidade = 0;
  // Linux: bytes of image data (width * height, one byte per pixel);
  // Windows: the size of the sample record.
  std::int64_t Tamanho = 0;
};

// How long a listing may take before detection gives up.
inline constexpr std::chrono::seconds kPrazoDeteccao{10};

// ---- the seam ----

// Biblioteca, the platform's facility as the algorithms below use it, has a
// shape of its own on each platform: libfprint's calls on Linux, the device
// query through Windows PowerShell and the Windows Biometric Framework's
// calls on Windows.
}  // namespace zunaro::leitores
#if defined(_WIN32)
#include "leitores/windows/biblioteca.hpp"
#else
#include "leitores/linux/biblioteca.hpp"
#endif
namespace zunaro::leitores {

// The platform's facility (libfprint-2.so.2 on Linux; powershell.exe and
// winbio.dll from the system folder on Windows). One per process; its thread
// and state live until the process ends. The entry hands it down with the
// agent's other parts.
std::shared_ptr<Biblioteca> BibliotecaDoSistema();
// A library object that loads `arquivo` instead (tests of the loading path
// and of the binding; on Windows a bare name is looked up in the system
// folder only, as winbio.dll is, and a full path is loaded as it is).
std::shared_ptr<Biblioteca> BibliotecaDoArquivo(std::string arquivo);

// ---- operations ----

// Get-PnpDevice's device list as Windows PowerShell prints it through
// ConvertTo-Json: nothing or "null" for no device, one object for one device
// (PowerShell does not wrap a single object in a list), a list for several.
// Members match without regard to letter case; a missing or null member
// leaves its field empty. Anything that is not such a list fails with the
// JSON reader's message. Portable, so that it is tested on every platform.
Resultado<std::vector<DispositivoDetectado>> LerDispositivosPnp(std::string_view saida);

// The readers the facility lists, in its order. Gives up at `ctx`'s end or
// after `prazo`, whichever comes first (a hung query then keeps running on
// its own thread; its answer is dropped).
Resultado<std::vector<DispositivoDetectado>> DetectarDispositivosBiometricos(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<contexto::Contexto> ctx,
    contexto::Contexto::Relogio::duration prazo = kPrazoDeteccao);

// One capture from the first reader that can capture (Linux: an image; on
// Windows a sample of the system pool's readers). No time limit of its own:
// `ctx` bounds it. When `ctx` ends first the pending capture is cancelled,
// the reader is released exactly once, and the answer is "tempo esgotado
// esperando o dedo no leitor".
Resultado<AmostraGenerica> TestarCapturaGenericaWinBio(
    const std::shared_ptr<Biblioteca>& biblioteca, std::shared_ptr<contexto::Contexto> ctx);

}  // namespace zunaro::leitores
