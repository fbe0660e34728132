#pragma once
// The reader facility on Windows, as the algorithms of leitores.hpp use it:
// the device query (Windows PowerShell's Get-PnpDevice, a child process) and
// the four calls of the Windows Biometric Framework that the generic test
// makes. Included through leitores/leitores.hpp; no Windows header here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contexto/contexto.hpp"
#include "erro/erro.hpp"

namespace zunaro::leitores {

// A status code of the Windows Biometric Framework (an HRESULT): a failure
// when negative, read as a signed 32-bit number; zero and positive codes are
// success.
using CodigoWinBio = std::int32_t;
constexpr bool hresultFalhou(CodigoWinBio codigo) {
  return codigo < 0;
}
// E_ACCESSDENIED.
inline constexpr CodigoWinBio kAcessoNegado = static_cast<CodigoWinBio>(0x80070005u);

// What the device query printed and how it ended.
struct SaidaDoPrograma {
  std::string saida;         // the whole standard output
  std::uint32_t codigo = 0;  // exit status
};

class Biblioteca {
 public:
  virtual ~Biblioteca() = default;

  // Runs the device query and waits for it. When `ctx` ends first, the
  // program is ended and the call fails.
  virtual Resultado<SaidaDoPrograma> ConsultarDispositivos(
      const std::shared_ptr<contexto::Contexto>& ctx) = 0;

  // Loads winbio.dll and finds its four procedures (once; later calls are
  // cheap). The error is the loader's.
  virtual Status CarregarWinBio() = 0;
  // WinBioOpenSession: fingerprints, the system pool, default flags, no
  // unit list, no database. `sessao` is set on success.
  virtual CodigoWinBio AbrirSessao(std::uint32_t& sessao) = 0;
  // WinBioCaptureSample with no purpose and the signed data flag. Blocks
  // until the reader delivers or the session is closed; writes the four
  // values through the pointers (a sample may come back with a failure).
  virtual CodigoWinBio CapturarAmostra(std::uint32_t sessao, std::uint32_t* unidade, void** amostra,
                                       std::size_t* tamanho, std::uint32_t* rejeicao) = 0;
  // WinBioFree.
  virtual void Liberar(void* amostra) = 0;
  // WinBioCloseSession; makes a pending capture on the session return.
  virtual void FecharSessao(std::uint32_t sessao) = 0;
};

// The system's facility with `programa` and `argumentos` in place of Windows
// PowerShell and its query (tests run a fake program through the real child
// process code); winbio.dll as the system's.
std::shared_ptr<Biblioteca> BibliotecaComPrograma(std::filesystem::path programa,
                                                  std::vector<std::string> argumentos);

}  // namespace zunaro::leitores
