// The folder watch on ReadDirectoryChangesW, one overlapped read at a time;
// an event object wakes the waiting thread for Interromper.
//
// Unlike inotify, the read says nothing when the folder itself is removed
// or moved: a removed folder may stay "delete pending" while this watch
// holds it open, and a moved one keeps reporting from its new place. So the
// path is checked to still name the folder opened, after every batch of
// events and every few seconds without one; and the handle is closed as
// soon as the watch ends, so that a pending removal can complete.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "erro/windows/win32.hpp"
#include "fila/vigia.hpp"

namespace zunaro::fila {

namespace {

constexpr DWORD kFiltro =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// How long a removed or moved folder may go unnoticed when nothing happens
// in it.
constexpr DWORD kConferirMs = 2000;

struct Identidade {
  DWORD volume = 0;
  DWORD indiceAlto = 0;
  DWORD indiceBaixo = 0;
  bool operator==(const Identidade&) const = default;
};

bool identidade(HANDLE h, Identidade& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

HANDLE abrirPasta(const std::wstring& pasta, DWORD acesso, DWORD atributos) {
  // Shared for everything: the watch must not keep anyone from changing or
  // removing the folder.
  return CreateFileW(pasta.c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | atributos, nullptr);
}

class VigiaLeitura final : public Vigia {
 public:
  VigiaLeitura(std::wstring pasta, HANDLE dir, HANDLE lido, HANDLE parar, Identidade id)
      : pasta_(std::move(pasta)), dir_(dir), lido_(lido), parar_(parar), id_(id) {}
  ~VigiaLeitura() override {
    fechar();
    CloseHandle(lido_);
    CloseHandle(parar_);
  }

  Resultado<std::vector<Evento>> Aguardar() override {
    if (dir_ == INVALID_HANDLE_VALUE) return Falha(std::string("vigiar fila: vigia encerrada"));
    // Reads are made, and ended, on the thread that waits here: a read
    // whose thread has gone is cancelled with it (Windows) or may never
    // complete (Wine). Between two calls the system keeps what changes for
    // the next read.
    for (;;) {
      if (WaitForSingleObject(parar_, 0) == WAIT_OBJECT_0) return std::vector<Evento>{};
      if (auto s = pedir(); !s) return falhar(s.error());
      if (!armada_) {
        // The system records the folder's changes only from the first read
        // on, and the counter read the folder before this: whatever
        // changed in between is to be read again.
        armada_ = true;
        return std::vector<Evento>{{Evento::Tipo::Transbordou, {}}};
      }
      HANDLE objetos[2] = {lido_, parar_};
      DWORD r;
      while ((r = WaitForMultipleObjects(2, objetos, FALSE, kConferirMs)) == WAIT_TIMEOUT) {
        if (auto s = conferir(); !s) return falhar(s.error());
      }
      if (r == WAIT_OBJECT_0 + 1) {
        cancelar();
        return std::vector<Evento>{};
      }
      if (r != WAIT_OBJECT_0) return falhar(win32::UltimoErro("vigiar fila"));

      DWORD n = 0;
      const BOOL ok = GetOverlappedResult(dir_, &leitura_->ov, &n, FALSE);
      const DWORD erro = ok ? ERROR_SUCCESS : GetLastError();
      pendente_ = false;
      if (!ok && erro != ERROR_NOTIFY_ENUM_DIR) {
        return falhar(win32::DoSistema(erro, "vigiar fila"));
      }
      std::vector<Evento> eventos;
      if (!ok || n == 0) {
        // More changes than the buffer held: the system kept no list.
        eventos.push_back({Evento::Tipo::Transbordou, {}});
      } else {
        ler(n, eventos);
      }
      if (auto s = conferir(); !s) return falhar(s.error());
      if (!eventos.empty()) return eventos;
    }
  }

  void Interromper() override { SetEvent(parar_); }

 private:
  // The entries of one completed read, in order.
  void ler(DWORD n, std::vector<Evento>& eventos) {
    for (DWORD pos = 0; pos + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= n;) {
      FILE_NOTIFY_INFORMATION fni;
      std::memcpy(&fni, leitura_->buf + pos, offsetof(FILE_NOTIFY_INFORMATION, FileName));
      const DWORD inicio = pos + static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName));
      const DWORD bytes = std::min<DWORD>(fni.FileNameLength, n - inicio);
      std::wstring nome(bytes / sizeof(wchar_t), L'\0');
      std::memcpy(nome.data(), leitura_->buf + inicio, nome.size() * sizeof(wchar_t));
      aplicar(fni.Action, nome, eventos);
      if (fni.NextEntryOffset == 0) break;
      pos += fni.NextEntryOffset;
    }
  }

  void aplicar(DWORD acao, const std::wstring& nome, std::vector<Evento>& eventos) {
    // Only the folder's own entries: a name with a separator is not one.
    if (nome.empty() || nome.find_first_of(L"\\/") != std::wstring::npos) return;
    Evento::Tipo tipo;
    switch (acao) {
      case FILE_ACTION_REMOVED:
      case FILE_ACTION_RENAMED_OLD_NAME:
        tipo = Evento::Tipo::Removido;
        break;
      case FILE_ACTION_ADDED:
        tipo = Evento::Tipo::Criado;
        break;
      case FILE_ACTION_MODIFIED:
      case FILE_ACTION_RENAMED_NEW_NAME:
        // No "written and closed" here: every write reports, and the
        // counter reads the file each time; the last write's report comes
        // after its bytes.
        tipo = Evento::Tipo::Escrito;
        break;
      default:
        return;
    }
    // Subfolders (the delivered punches' among them) are no items: their
    // own changes show as changes of their names.
    if (tipo != Evento::Tipo::Removido) {
      const DWORD a = GetFileAttributesW((pasta_ + L"\\" + nome).c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    }
    eventos.push_back({tipo, win32::Utf8(nome)});
  }

  // Whether the path still names the folder being watched: gone, pending
  // removal or replaced by another ends the watch.
  Status conferir() const {
    FILE_STANDARD_INFO padrao{};
    if (GetFileInformationByHandleEx(dir_, FileStandardInfo, &padrao, sizeof padrao) &&
        padrao.DeletePending) {
      return Falha(std::string("vigiar fila: pasta removida"));
    }
    HANDLE h = abrirPasta(pasta_, 0, 0);
    if (h == INVALID_HANDLE_VALUE) {
      return Falha(win32::UltimoErro("vigiar fila: pasta removida ou movida"));
    }
    Identidade agora;
    const bool ok = identidade(h, agora);
    CloseHandle(h);
    if (!ok || !(agora == id_)) return Falha(std::string("vigiar fila: pasta removida ou movida"));
    return {};
  }

  Resultado<std::vector<Evento>> falhar(Erro erro) {
    fechar();
    return Falha(std::move(erro));
  }

  Status pedir() {
    if (pendente_) return {};
    ResetEvent(lido_);
    leitura_->ov = OVERLAPPED{};
    leitura_->ov.hEvent = lido_;
    if (!ReadDirectoryChangesW(dir_, leitura_->buf, sizeof leitura_->buf, FALSE, kFiltro, nullptr,
                               &leitura_->ov, nullptr)) {
      return Falha(win32::UltimoErro("vigiar fila"));
    }
    pendente_ = true;
    return {};
  }

  // Ends the pending read, if any, and waits for the system to let go of
  // its buffer.
  void cancelar() {
    if (!pendente_) return;
    pendente_ = false;
    CancelIoEx(dir_, &leitura_->ov);
    if (WaitForSingleObject(lido_, 5000) != WAIT_OBJECT_0) {
      // A read whose thread has gone may never end under Wine: its buffer
      // is left to the process rather than freed under a late write.
      (void)leitura_.release();
      return;
    }
    DWORD n = 0;
    GetOverlappedResult(dir_, &leitura_->ov, &n, FALSE);
  }

  void fechar() {
    if (dir_ == INVALID_HANDLE_VALUE) return;
    cancelar();
    CloseHandle(dir_);
    dir_ = INVALID_HANDLE_VALUE;
  }

  const std::wstring pasta_;
  HANDLE dir_;
  HANDLE lido_;   // the read's completion
  HANDLE parar_;  // manual reset: stays set, so every later Aguardar returns too
  const Identidade id_;
  struct Leitura {
    OVERLAPPED ov{};
    alignas(DWORD) unsigned char buf[64 * 1024];
  };
  std::unique_ptr<Leitura> leitura_ = std::make_unique<Leitura>();
  bool pendente_ = false;
  bool armada_ = false;  // the first read has been made
};

}  // namespace

Resultado<std::unique_ptr<Vigia>> VigiaDoSistema(const std::filesystem::path& pasta) {
  std::wstring caminho = pasta.wstring();
  while (caminho.size() > 3 && (caminho.back() == L'\\' || caminho.back() == L'/')) {
    caminho.pop_back();
  }
  HANDLE dir = abrirPasta(caminho, FILE_LIST_DIRECTORY, FILE_FLAG_OVERLAPPED);
  if (dir == INVALID_HANDLE_VALUE) {
    return Falha(win32::UltimoErro("vigiar fila " + win32::Texto(pasta)));
  }
  Identidade id;
  if (!identidade(dir, id)) {
    auto erro = win32::UltimoErro("vigiar fila " + win32::Texto(pasta));
    CloseHandle(dir);
    return Falha(std::move(erro));
  }
  HANDLE lido = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE parar = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!lido || !parar) {
    auto erro = win32::UltimoErro("vigiar fila: evento");
    if (lido) CloseHandle(lido);
    if (parar) CloseHandle(parar);
    CloseHandle(dir);
    return Falha(std::move(erro));
  }
  return std::unique_ptr<Vigia>(
      std::make_unique<VigiaLeitura>(std::move(caminho), dir, lido, parar, id));
}

}  // namespace zunaro::fila
