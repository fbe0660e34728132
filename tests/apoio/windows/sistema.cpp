/*
 * Sets and checks access rights through Windows access lists, and also makes unique folders and
 * edits the environment. The rights are tied to the SID in the process token: SomenteDono compares
 * the entries with it, while NegarEscrita and PermitirEscrita share one helper that adds or
 * removes denials for it. Whether the system honours such lists is found by trial:
 * AcessoVerificavel creates a folder with a known list and reads it back, and EscritaNegadaVale
 * tries to create a file under a denial.
 */
#include <windows.h>
// clang-format off
#include <aclapi.h>
// clang-format on

#include <random>
#include <vector>

#include "apoio/sistema.hpp"
#include "erro/windows/win32.hpp"

namespace zunaro::apoio {

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> sidDoUsuario() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD tamanho = 0;
  // This first call only reports the size needed; the second one fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &tamanho);
  std::vector<unsigned char> dados(tamanho);
  const bool ok =
      tamanho != 0 && GetTokenInformation(token, TokenUser, dados.data(), tamanho, &tamanho);
  CloseHandle(token);
  if (!ok) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(dados.data())->User.Sid;
  // User.Sid points into dados, which dies with this function, so the SID's own bytes are copied
  // out.
  return std::vector<unsigned char>(static_cast<unsigned char*>(sid),
                                    static_cast<unsigned char*>(sid) + GetLengthSid(sid));
}

// The folder's list with one more entry in front (a denial), or without the
// denials of the current user.
void mudarNegacao(const fs::path& pasta, bool negar) {
  PACL lista = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  if (GetNamedSecurityInfoW(pasta.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &lista, nullptr, &descritor) != ERROR_SUCCESS) {
    return;
  }
  auto sid = sidDoUsuario();
  EXPLICIT_ACCESS_W entrada{};
  entrada.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
  entrada.grfAccessMode = negar ? DENY_ACCESS : REVOKE_ACCESS;
  // The entry applies to the folder itself; files and subfolders inside it get no denial from it.
  entrada.grfInheritance = NO_INHERITANCE;
  entrada.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entrada.Trustee.TrusteeType = TRUSTEE_IS_USER;
  entrada.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
  PACL nova = nullptr;
  if (negar) {
    // Puts the denial ahead of the grants. Entries are checked in order, so a grant met first
    // would win.
    SetEntriesInAclW(1, &entrada, lista, &nova);
  } else {
    // REVOKE_ACCESS would also drop the user's own grant: rebuild instead,
    // leaving out every denial of the user.
    ACL_SIZE_INFORMATION info{};
    GetAclInformation(lista, &info, sizeof info, AclSizeInformation);
    // The copy only leaves entries out, so the size the old list uses is enough.
    nova = static_cast<PACL>(LocalAlloc(LPTR, info.AclBytesInUse));
    InitializeAcl(nova, info.AclBytesInUse, ACL_REVISION);
    for (DWORD i = 0; i < info.AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(lista, i, &ace)) continue;
      auto* cabecalho = static_cast<ACE_HEADER*>(ace);
      // The SID is stored inside the entry from SidStart on, so the address of that field is the
      // SID's address.
      if (cabecalho->AceType == ACCESS_DENIED_ACE_TYPE &&
          EqualSid(&static_cast<ACCESS_DENIED_ACE*>(ace)->SidStart, sid.data())) {
        continue;
      }
      // MAXDWORD appends, which keeps the remaining entries in their order.
      AddAce(nova, ACL_REVISION, MAXDWORD, ace, cabecalho->AceSize);
    }
  }
  // When SetEntriesInAclW fails there is no new list, and the folder keeps the one it has.
  if (nova != nullptr) {
    SetNamedSecurityInfoW(const_cast<wchar_t*>(pasta.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION, nullptr, nullptr, nova, nullptr);
    LocalFree(nova);
  }
  // lista points into this descriptor, so it is freed only after the last read of the list and is
  // not freed by itself.
  LocalFree(descritor);
}

}  // namespace

fs::path NovaPastaUnica(const fs::path& pai, std::string_view prefixo) {
  std::random_device aleatorio;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const fs::path p = pai / win32::Caminho(std::string(prefixo) + std::to_string(aleatorio()));
    // CreateDirectoryW fails on a name that exists, so success proves the folder is new.
    if (CreateDirectoryW(p.c_str(), nullptr)) return p;
    // Only a taken name is worth another random number; an error such as a missing parent would
    // just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool SomenteDono(const fs::path& caminho) {
  PACL lista = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  if (GetNamedSecurityInfoW(caminho.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &lista, nullptr, &descritor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL controle = 0;
  DWORD revisao = 0;
  // A null list means full access for everyone, so it fails here. Without the protected flag,
  // entries could still flow in from the parent folder.
  bool ok = lista != nullptr && GetSecurityDescriptorControl(descritor, &controle, &revisao) &&
            (controle & SE_DACL_PROTECTED) != 0;
  const auto sid = sidDoUsuario();
  ACL_SIZE_INFORMATION info{};
  // An empty list grants access to nobody, the user included, and would pass the loop below
  // without one check.
  if (ok)
    ok = GetAclInformation(lista, &info, sizeof info, AclSizeInformation) && info.AceCount > 0;
  // One entry of another type or for another SID settles it: a list granting the user and
  // Administrators gives false.
  for (DWORD i = 0; ok && i < info.AceCount; ++i) {
    void* ace = nullptr;
    ok = GetAce(lista, i, &ace) &&
         static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE && !sid.empty() &&
         EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                  const_cast<unsigned char*>(sid.data()));
  }
  LocalFree(descritor);
  return ok;
}

bool AcessoVerificavel() {
  static const bool vale = [] {
    // A folder made with a protected list that names the user alone: does
    // the system hand that list back?
    const auto sid = sidDoUsuario();
    if (sid.empty()) return false;
    // Ample for one entry: 8 bytes of list header, 8 of entry and at most 68 of SID.
    std::vector<unsigned char> bufLista(256);
    auto* lista = reinterpret_cast<ACL*>(bufLista.data());
    SECURITY_DESCRIPTOR descritor{};
    if (!InitializeAcl(lista, static_cast<DWORD>(bufLista.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(lista, ACL_REVISION, FILE_ALL_ACCESS,
                             const_cast<unsigned char*>(sid.data())) ||
        !InitializeSecurityDescriptor(&descritor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descritor, TRUE, lista, FALSE) ||
        !SetSecurityDescriptorControl(&descritor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    SECURITY_ATTRIBUTES atributos{sizeof atributos, &descritor, FALSE};
    std::error_code ec;
    const fs::path pasta = fs::temp_directory_path(ec) / L"zunaro-sonda-acesso";
    std::random_device aleatorio;
    // Joining on the native string lengthens the folder's name; the / operator would make a
    // subfolder instead.
    const fs::path sonda = pasta.native() + std::to_wstring(aleatorio());
    if (!CreateDirectoryW(sonda.c_str(), &atributos)) return false;
    const bool guardada = SomenteDono(sonda);
    RemoveDirectoryW(sonda.c_str());
    return guardada;
  }();
  return vale;
}

bool SomenteDonoSeVerificavel(const fs::path& caminho) {
  return !AcessoVerificavel() || SomenteDono(caminho);
}

void NegarEscrita(const fs::path& pasta) {
  mudarNegacao(pasta, true);
}

void PermitirEscrita(const fs::path& pasta) {
  mudarNegacao(pasta, false);
}

bool EscritaNegadaVale(const fs::path& pastaDeTeste) {
  // Asked of the system itself: a folder the user may not add to, and a try.
  const fs::path pasta = NovaPastaUnica(pastaDeTeste, "negada_");
  if (pasta.empty()) return false;
  NegarEscrita(pasta);
  const fs::path arquivo = pasta / L"x";
  HANDLE h = CreateFileW(arquivo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // The folder is new, so the name cannot be taken, and a failure is read as the denial at work.
  const bool vale = h == INVALID_HANDLE_VALUE;
  if (!vale) {
    // The handle was opened without sharing, so it must be closed before the delete can work, and
    // the folder must be empty before it can be removed.
    CloseHandle(h);
    DeleteFileW(arquivo.c_str());
  }
  PermitirEscrita(pasta);
  RemoveDirectoryW(pasta.c_str());
  return vale;
}

void DefinirVariavel(const std::string& nome, const std::string& valor) {
  SetEnvironmentVariableW(win32::Largo(nome).c_str(), win32::Largo(valor).c_str());
  // The C runtime keeps its own copy of the environment, so it is set as well for code that reads
  // through getenv.
  _wputenv_s(win32::Largo(nome).c_str(), win32::Largo(valor).c_str());
}

void RemoverVariavel(const std::string& nome) {
  SetEnvironmentVariableW(win32::Largo(nome).c_str(), nullptr);
  // An empty value is how _wputenv_s removes a name; the call above takes nullptr for that.
  _wputenv_s(win32::Largo(nome).c_str(), L"");
}

std::vector<std::string> Ambiente() {
  std::vector<std::string> env;
  wchar_t* bloco = GetEnvironmentStringsW();
  if (bloco == nullptr) return env;
  // The block is a run of terminated strings closed by an empty one. "A=1" moves p by 4, past its
  // terminator.
  for (const wchar_t* p = bloco; *p; p += wcslen(p) + 1) {
    if (*p != L'=') env.push_back(win32::Utf8(p));  // "=C:=C:\..." are the drives' folders
  }
  FreeEnvironmentStringsW(bloco);
  return env;
}

bool SobWine() {
  // GetModuleHandleW adds no reference to the module, so there is nothing to release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zunaro::apoio
