/*
 * Builds an access list whose single entry grants the process's user full control, and offers it
 * in two forms: as attributes for creating an object and as a list set on an open handle. Both
 * public functions go through protecao, which picks one half of a pair that montadas builds on
 * first use and keeps. A failure while building is kept as well, so later calls return that same
 * error instead of trying again.
 */
#include "arquivo/windows/privado.hpp"

#include <aclapi.h>

#include <memory>
#include <vector>

#include "erro/windows/win32.hpp"

namespace zunaro::arquivo::privado {

namespace {

// The process's user, as a SID copied out of its token.
Resultado<std::vector<unsigned char>> sidDoUsuario() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Falha(win32::UltimoErro("ler o usuário do processo"));
  }
  DWORD tamanho = 0;
  // This call is expected to fail: with no buffer it only reports the size needed, so its result
  // is ignored and a size still at 0 is what counts as failure.
  GetTokenInformation(token, TokenUser, nullptr, 0, &tamanho);
  std::vector<unsigned char> dados(tamanho);
  if (tamanho == 0 || !GetTokenInformation(token, TokenUser, dados.data(), tamanho, &tamanho)) {
    // The code is taken before CloseHandle, which may replace the thread's last error.
    const DWORD codigo = GetLastError();
    CloseHandle(token);
    return Falha(win32::DoSistema(codigo, "ler o usuário do processo"));
  }
  CloseHandle(token);
  // The SID this structure points to lies inside dados, which dies on return, hence the copy into
  // a vector of its own.
  const auto* usuario = reinterpret_cast<const TOKEN_USER*>(dados.data());
  const DWORD n = GetLengthSid(usuario->User.Sid);
  std::vector<unsigned char> sid(n);
  if (!CopySid(n, sid.data(), usuario->User.Sid)) {
    return Falha(win32::UltimoErro("ler o usuário do processo"));
  }
  return sid;
}

// One access list and the descriptor and attributes around it; never freed.
struct Protecao {
  // atributos points to descritor, which points into lista, so the object must stay at one
  // address; montar therefore fills it on the heap and passes around only the owning pointer.
  std::vector<unsigned char> sid;
  std::vector<unsigned char> lista;
  SECURITY_DESCRIPTOR descritor{};
  SECURITY_ATTRIBUTES atributos{};
};

Resultado<std::unique_ptr<Protecao>> montar(Tipo tipo) {
  auto sid = sidDoUsuario();
  if (!sid) return Falha(sid.error());
  auto p = std::make_unique<Protecao>();
  p->sid = std::move(*sid);
  // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID, so that DWORD is subtracted to
  // avoid counting it twice. For a 28-byte SID: 8 + 12 - 4 + 28 = 44 bytes.
  const DWORD tamanhoLista =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(p->sid.data());
  p->lista.resize(tamanhoLista);
  auto* lista = reinterpret_cast<ACL*>(p->lista.data());
  const DWORD heranca =
      tipo == Tipo::Pasta ? static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  if (!InitializeAcl(lista, tamanhoLista, ACL_REVISION) ||
      !AddAccessAllowedAceEx(lista, ACL_REVISION, heranca, FILE_ALL_ACCESS, p->sid.data()) ||
      !InitializeSecurityDescriptor(&p->descritor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&p->descritor, TRUE, lista, FALSE) ||
      !SetSecurityDescriptorControl(&p->descritor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Falha(win32::UltimoErro("montar a lista de acesso do usuário"));
  }
  p->atributos.nLength = sizeof p->atributos;
  p->atributos.lpSecurityDescriptor = &p->descritor;
  p->atributos.bInheritHandle = FALSE;
  return p;
}

struct Montadas {
  Resultado<std::unique_ptr<Protecao>> arquivo;
  Resultado<std::unique_ptr<Protecao>> pasta;
};

const Montadas& montadas() {
  // Never destroyed: files may be created while the process ends.
  static const Montadas* m = new Montadas{montar(Tipo::Arquivo), montar(Tipo::Pasta)};
  return *m;
}

const Resultado<std::unique_ptr<Protecao>>& protecao(Tipo tipo) {
  return tipo == Tipo::Pasta ? montadas().pasta : montadas().arquivo;
}

}  // namespace

Resultado<SECURITY_ATTRIBUTES*> Atributos(Tipo tipo) {
  const auto& p = protecao(tipo);
  if (!p) return Falha(p.error());
  return &(*p)->atributos;
}

Status Restringir(HANDLE arquivo, Tipo tipo) {
  const auto& p = protecao(tipo);
  if (!p) return Falha(p.error());
  auto* lista = reinterpret_cast<ACL*>((*p)->lista.data());
  // SetSecurityInfo returns its error code directly, so r is what gets reported, not GetLastError.
  const DWORD r = SetSecurityInfo(arquivo, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, lista, nullptr);
  if (r != ERROR_SUCCESS) return Falha(win32::DoSistema(r, "restringir o acesso ao arquivo"));
  return {};
}

}  // namespace zunaro::arquivo::privado
