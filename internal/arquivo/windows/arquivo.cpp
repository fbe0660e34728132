// Durable files with the Win32 calls: the bytes are flushed with
// FlushFileBuffers before the name is published, and the publishing rename
// is written through, so a power cut leaves the old file or the new one.
// Every call takes the UTF-16 form of the path, never an ANSI one.
#include <windows.h>

#include <cerrno>
#include <optional>

#include "arquivo/arquivo.hpp"
#include "arquivo/temporario.hpp"
#include "arquivo/windows/privado.hpp"
#include "erro/windows/win32.hpp"

namespace zunaro::arquivo {

namespace {

// ---- the system calls -------------------------------------------------------

DWORD codigoDoErrno(int numero) {
  switch (numero) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_IO_DEVICE;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
      return ERROR_BUSY;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Each call asks the caller's Chamadas first; a failure it names never
// reaches the system (the thread's last error is then set).
class Sistema {
 public:
  explicit Sistema(Chamadas& chamadas) : chamadas_(chamadas) {}

  HANDLE sysCriarArquivo(const fs::path& caminho, DWORD acesso, DWORD compartilhar,
                         SECURITY_ATTRIBUTES* atributos, DWORD disposicao, DWORD opcoes) {
    if (injetar(Chamada::Abrir)) return INVALID_HANDLE_VALUE;
    return CreateFileW(caminho.c_str(), acesso, compartilhar, atributos, disposicao, opcoes,
                       nullptr);
  }
  BOOL sysCriarPasta(const fs::path& caminho, SECURITY_ATTRIBUTES* atributos) {
    if (injetar(Chamada::CriarPasta)) return FALSE;
    return CreateDirectoryW(caminho.c_str(), atributos);
  }
  BOOL sysLer(HANDLE h, void* destino, DWORD n, DWORD* lidos) {
    if (injetar(Chamada::Ler)) return FALSE;
    return ReadFile(h, destino, n, lidos, nullptr);
  }
  BOOL sysEscrever(HANDLE h, const void* origem, DWORD n, DWORD* escritos) {
    if (injetar(Chamada::Escrever)) return FALSE;
    const std::size_t limite = chamadas_.LimiteDeEscrita();
    if (limite != 0 && n > limite) n = static_cast<DWORD>(limite);
    return WriteFile(h, origem, n, escritos, nullptr);
  }
  Status sysRestringir(HANDLE h) {
    if (injetar(Chamada::Restringir))
      return Falha(win32::UltimoErro("restringir o acesso ao arquivo"));
    return privado::Restringir(h, privado::Tipo::Arquivo);
  }
  BOOL sysDescarregar(HANDLE h) {
    if (injetar(Chamada::Descarregar)) return FALSE;
    return FlushFileBuffers(h);
  }
  BOOL sysFechar(HANDLE h) {
    if (injetar(Chamada::Fechar)) {
      const DWORD salvo = GetLastError();
      CloseHandle(h);  // the handle is gone either way, as with a real failure
      SetLastError(salvo);
      return FALSE;
    }
    return CloseHandle(h);
  }
  BOOL sysMover(const fs::path& de, const fs::path& para, DWORD opcoes) {
    if (injetar((opcoes & MOVEFILE_REPLACE_EXISTING) != 0 ? Chamada::Substituir
                                                          : Chamada::Publicar)) {
      return FALSE;
    }
    return MoveFileExW(de.c_str(), para.c_str(), opcoes);
  }
  BOOL sysApagar(const fs::path& caminho) {
    if (injetar(Chamada::Apagar)) return FALSE;
    return DeleteFileW(caminho.c_str());
  }

 private:
  bool injetar(Chamada chamada) {
    const std::optional<int> falha = chamadas_.Falhar(chamada);
    if (!falha) return false;
    SetLastError(codigoDoErrno(*falha));
    return true;
  }

  Chamadas& chamadas_;
};

// ---- helpers ---------------------------------------------------------------

Erro erroDe(DWORD codigo, std::string_view operacao, const fs::path& caminho) {
  std::string texto(operacao);
  texto += ' ';
  texto += TextoUtf8(caminho);
  return win32::DoSistema(codigo, texto);
}

// Closes a handle on every path that does not close it explicitly.
class Alca {
 public:
  explicit Alca(HANDLE h) : h_(h) {}
  Alca(const Alca&) = delete;
  Alca& operator=(const Alca&) = delete;
  ~Alca() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  // Closes now without counting the call (clean-up after a failure).
  void Soltar() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  // Closes now; false with the last error set when CloseHandle failed.
  bool Fechar(Sistema& s) {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return s.sysFechar(h) != FALSE;
  }

 private:
  HANDLE h_;
};

Status escreverTudo(Sistema& s, HANDLE h, std::string_view bytes, const fs::path& nome) {
  constexpr std::size_t kBloco = 1u << 30;
  while (!bytes.empty()) {
    DWORD escritos = 0;
    const DWORD pedido = static_cast<DWORD>(bytes.size() < kBloco ? bytes.size() : kBloco);
    if (!s.sysEscrever(h, bytes.data(), pedido, &escritos)) {
      return Falha(erroDe(GetLastError(), "escrever", nome));
    }
    if (escritos == 0) return Falha(erroDe(ERROR_WRITE_FAULT, "escrever", nome));
    bytes.remove_prefix(escritos);
  }
  return {};
}

fs::path pastaDe(const fs::path& caminho) {
  fs::path pasta = caminho.parent_path();
  return pasta.empty() ? fs::path(L".") : pasta;
}

// New names and removals live in the folder's own data. NTFS journals them,
// but only a flush of the folder puts them on the disk now. A folder that
// cannot be opened for writing, or a file system that has no such flush,
// offers nothing more to do: that is not a failure.
Status sincronizarPasta(Sistema& s, const fs::path& pasta) {
  HANDLE h = s.sysCriarArquivo(pasta, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_ACCESS_DENIED) return {};
    return Falha(erroDe(codigo, "sincronizar pasta", pasta));
  }
  Alca a(h);
  if (!s.sysDescarregar(a.get())) {
    const DWORD codigo = GetLastError();
    if (codigo != ERROR_INVALID_FUNCTION && codigo != ERROR_ACCESS_DENIED &&
        codigo != ERROR_NOT_SUPPORTED) {
      return Falha(erroDe(codigo, "sincronizar pasta", pasta));
    }
  }
  if (!a.Fechar(s)) return Falha(erroDe(GetLastError(), "sincronizar pasta", pasta));
  return {};
}

constexpr DWORD kAtributoInvalido = INVALID_FILE_ATTRIBUTES;

bool ehPasta(DWORD atributos) {
  return atributos != kAtributoInvalido && (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

fs::path CaminhoUtf8(std::string_view utf8) {
  return win32::Caminho(utf8);
}

std::string TextoUtf8(const fs::path& caminho) {
  return win32::Texto(caminho);
}

Status CriarPastas(const fs::path& pasta, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (pasta.empty()) return {};
  auto atributos = privado::Atributos(privado::Tipo::Pasta);
  if (!atributos) return Falha(Envolver("criar pasta " + TextoUtf8(pasta), atributos.error()));
  fs::path atual;
  for (const fs::path& parte : pasta.lexically_normal()) {
    if (parte.empty()) continue;  // trailing separator
    atual /= parte;
    // "C:", "\", "\\servidor" and the like are not ours to create; a share's
    // own folder ("\\servidor\pasta") already answers as a folder below.
    if (atual == atual.root_path() || atual == atual.root_name() || parte == L"." ||
        parte == L"..") {
      continue;
    }
    const DWORD existente = GetFileAttributesW(atual.c_str());
    if (ehPasta(existente)) continue;
    if (existente != kAtributoInvalido) {
      return Falha(erroDe(ERROR_DIRECTORY, "criar pasta", atual));
    }
    if (s.sysCriarPasta(atual, *atributos)) {
      // The new name must survive too, or a file written inside it may vanish.
      if (auto r = sincronizarPasta(s, pastaDe(atual)); !r) return r;
      continue;
    }
    const DWORD codigo = GetLastError();
    // Made by somebody else meanwhile: as good as ours, when it is a folder.
    if (codigo == ERROR_ALREADY_EXISTS && ehPasta(GetFileAttributesW(atual.c_str()))) continue;
    return Falha(
        erroDe(codigo == ERROR_ALREADY_EXISTS ? static_cast<DWORD>(ERROR_DIRECTORY) : codigo,
               "criar pasta", atual));
  }
  return {};
}

Resultado<std::string> LerTudo(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  HANDLE h = s.sysCriarArquivo(caminho, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return Falha(erroDe(GetLastError(), "ler", caminho));
  Alca a(h);
  std::string conteudo;
  char buf[16384];
  for (;;) {
    DWORD lidos = 0;
    if (!s.sysLer(a.get(), buf, sizeof buf, &lidos)) {
      return Falha(erroDe(GetLastError(), "ler", caminho));
    }
    if (lidos == 0) break;
    conteudo.append(buf, lidos);
  }
  return conteudo;
}

Status EscreverDuravel(const fs::path& destino, std::string_view bytes, Modo modo,
                       const std::optional<fs::path>& temporario, Chamadas& chamadas) {
  Sistema s(chamadas);
  const fs::path pasta = pastaDe(destino);
  auto atributos = privado::Atributos(privado::Tipo::Arquivo);
  if (!atributos) return Falha(Envolver("criar " + TextoUtf8(destino), atributos.error()));
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the temporary name is
  // opened (and later renamed) itself, never the file it points to.
  constexpr DWORD kOpcoes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  constexpr DWORD kAcesso = GENERIC_WRITE | WRITE_DAC;
  fs::path temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (temporario) {
    temp = *temporario;
    const DWORD existente = GetFileAttributesW(temp.c_str());
    if (existente != kAtributoInvalido && (existente & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Falha(erroDe(ERROR_CANT_RESOLVE_FILENAME, "criar", temp));
    }
    h = s.sysCriarArquivo(temp, kAcesso, 0, *atributos, CREATE_ALWAYS, kOpcoes);
    if (h == INVALID_HANDLE_VALUE) return Falha(erroDe(GetLastError(), "criar", temp));
  } else {
    const std::string nome = TextoUtf8(destino.filename());
    for (int tentativa = 0; h == INVALID_HANDLE_VALUE; ++tentativa) {
      temp = pasta / CaminhoUtf8(temporario::Nome(nome));
      h = s.sysCriarArquivo(temp, kAcesso, 0, *atributos, CREATE_NEW, kOpcoes);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD codigo = GetLastError();
        if ((codigo != ERROR_FILE_EXISTS && codigo != ERROR_ALREADY_EXISTS) || tentativa >= 16) {
          return Falha(erroDe(codigo, "criar", temp));
        }
      }
    }
  }

  Alca a(h);
  // Windows removes no file that is still open without FILE_SHARE_DELETE.
  auto descartar = [&temp, &a](Erro e) -> Status {
    a.Soltar();
    DeleteFileW(temp.c_str());
    return Falha(std::move(e));
  };

  // The list given to CreateFileW only applies to a new file; an existing
  // temporary file must not keep a wider one.
  if (auto r = s.sysRestringir(a.get()); !r) {
    return descartar(Envolver("escrever " + TextoUtf8(temp), r.error()));
  }
  if (auto r = escreverTudo(s, a.get(), bytes, temp); !r) return descartar(r.error());
  if (!s.sysDescarregar(a.get())) return descartar(erroDe(GetLastError(), "escrever", temp));
  if (!a.Fechar(s)) return descartar(erroDe(GetLastError(), "escrever", temp));

  if (modo == Modo::Substituir) {
    if (!s.sysMover(temp, destino, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return descartar(erroDe(GetLastError(), "substituir", destino));
    }
    return {};
  }
  // Without MOVEFILE_REPLACE_EXISTING the rename fails when the name is
  // taken, in one step of the file system: two writers never both win.
  if (!s.sysMover(temp, destino, MOVEFILE_WRITE_THROUGH)) {
    return descartar(erroDe(GetLastError(), "criar", destino));
  }
  return {};
}

Status RemoverSeExistir(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (!s.sysApagar(caminho)) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND) return {};
    return Falha(erroDe(codigo, "remover", caminho));
  }
  return sincronizarPasta(s, pastaDe(caminho));
}

Status RemoverSemSincronizar(const fs::path& caminho, Chamadas& chamadas) {
  Sistema s(chamadas);
  if (!s.sysApagar(caminho)) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND) return {};
    return Falha(erroDe(codigo, "remover", caminho));
  }
  return {};
}

Status SincronizarPasta(const fs::path& pasta, Chamadas& chamadas) {
  Sistema s(chamadas);
  return sincronizarPasta(s, pasta);
}

}  // namespace zunaro::arquivo
