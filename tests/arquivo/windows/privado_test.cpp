// Windows: the access list every private file and folder is created with.
// Wine does not keep a file's list (it shows one made up from the Unix mode
// bits), so what is checked here is the list itself, as built: protected,
// one entry, the current user, full control, passed on only by folders.
#include "arquivo/windows/privado.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "apoio/ambiente.hpp"
#include "arquivo/arquivo.hpp"

namespace zunaro::arquivo::privado {
namespace {

std::vector<unsigned char> sidDoUsuario() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> dados(n);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, dados.data(), n, &n));
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(dados.data())->User.Sid;
  return {static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid)};
}

TEST(Privado, ListaProtegidaComUmaEntradaSoParaOUsuario) {
  auto sid = sidDoUsuario();
  for (Tipo tipo : {Tipo::Arquivo, Tipo::Pasta}) {
    SCOPED_TRACE(tipo == Tipo::Pasta ? "pasta" : "arquivo");
    auto atributos = Atributos(tipo);
    ASSERT_TRUE(atributos) << atributos.error().Mensagem();
    ASSERT_EQ((*atributos)->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE((*atributos)->bInheritHandle);
    auto* descritor = static_cast<SECURITY_DESCRIPTOR*>((*atributos)->lpSecurityDescriptor);
    ASSERT_TRUE(IsValidSecurityDescriptor(descritor));
    SECURITY_DESCRIPTOR_CONTROL controle = 0;
    DWORD revisao = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descritor, &controle, &revisao));
    EXPECT_TRUE(controle & SE_DACL_PROTECTED) << "nada herdado da pasta de cima";
    BOOL presente = FALSE, padrao = TRUE;
    PACL lista = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descritor, &presente, &lista, &padrao));
    ASSERT_TRUE(presente);
    ASSERT_NE(lista, nullptr) << "uma lista nula daria acesso a todos";
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(lista, &info, sizeof info, AclSizeInformation));
    ASSERT_EQ(info.AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(lista, 0, &ace));
    auto* permitida = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(permitida->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(permitida->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_TRUE(EqualSid(&permitida->SidStart, sid.data()));
    const BYTE heranca = permitida->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(heranca, tipo == Tipo::Pasta ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0);
  }
}

TEST(Privado, RestringirUmArquivoAberto) {
  apoio::PastaTemporaria pasta("privado João_");
  ASSERT_FALSE(pasta.Caminho().empty());
  const fs::path arquivo = pasta.Caminho() / CaminhoUtf8("chave é.key");
  HANDLE h = CreateFileW(arquivo.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto r = Restringir(h, Tipo::Arquivo);
  CloseHandle(h);
  EXPECT_TRUE(r) << r.error().Mensagem();
  // Without WRITE_DAC the system refuses, and the error says so.
  h = CreateFileW(arquivo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  r = Restringir(h, Tipo::Arquivo);
  CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Mensagem().starts_with("restringir o acesso ao arquivo: "))
      << r.error().Mensagem();
}

}  // namespace
}  // namespace zunaro::arquivo::privado
