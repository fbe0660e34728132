/*
 * Implements Protetor on the Windows Data Protection API, which manages the key itself, so none is
 * handled here. Values travel as DATA_BLOB views into the API, and its output returns as prefixed
 * Base64 or clear text. Both directions must use the same entropia, or earlier values no longer
 * open.
 */
#include "protecao/windows/protecao.hpp"

#include <windows.h>
// clang-format off
#include <dpapi.h>
// clang-format on

#include <climits>

#include "erro/windows/win32.hpp"
#include "protecao/cifra.hpp"

namespace zunaro::protecao {

namespace {

// Frees what CryptProtectData and CryptUnprotectData hand back, wiping a
// clear value first.
struct Blob {
  // Stays null when the API call fails, and the destructor then does nothing.
  DATA_BLOB b{};
  bool claro = false;
  Blob() = default;
  // A copy would free the same buffer twice.
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob() {
    if (b.pbData == nullptr) return;
    if (claro) SecureZeroMemory(b.pbData, b.cbData);
    LocalFree(b.pbData);
  }
};

// Borrows the bytes without copying, so s must outlive the blob. The const_cast only satisfies the
// struct's type; both API calls just read their input.
DATA_BLOB blobDe(std::string_view s) {
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(s.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return b;
}

class ProtetorWindows final : public Protetor {
 public:
  explicit ProtetorWindows(Opcoes opcoes) : opcoes_(std::move(opcoes)) {}

  Resultado<std::string> Proteger(std::string_view claro) const override {
    // Keeps the narrowing to DWORD in blobDe lossless.
    if (claro.size() > static_cast<std::size_t>(INT_MAX)) {
      return Falha(Erro("proteger valor: valor grande demais"));
    }
    DATA_BLOB entrada = blobDe(claro);
    DATA_BLOB entropia = blobDe(opcoes_.entropia);
    Blob saida;
    // With UI forbidden, a call that would need a prompt fails instead of waiting for a user.
    if (!CryptProtectData(&entrada, L"Zunaro Ponto Agente", &entropia, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &saida.b)) {
      return Falha(Envolver("proteger valor", win32::UltimoErro("CryptProtectData")));
    }
    std::string r(kPrefixoWindows);
    r += cifra::Base64(
        std::string_view(reinterpret_cast<const char*>(saida.b.pbData), saida.b.cbData));
    return r;
  }

  Resultado<std::string> Desproteger(std::string_view protegido) const override {
    // Linux values, such as "zp1:" ones, are refused here before any decoding.
    if (!protegido.starts_with(kPrefixoWindows)) {
      return Falha(Erro("desproteger valor: formato desconhecido"));
    }
    auto bruto = cifra::DeBase64(protegido.substr(kPrefixoWindows.size()));
    if (!bruto || bruto->empty() || bruto->size() > static_cast<std::size_t>(INT_MAX)) {
      return Falha(Erro("desproteger valor: formato inválido"));
    }
    DATA_BLOB entrada = blobDe(*bruto);
    DATA_BLOB entropia = blobDe(opcoes_.entropia);
    Blob saida;
    // Set before the call so that the clear buffer is wiped on every way out.
    saida.claro = true;
    if (!CryptUnprotectData(&entrada, nullptr, &entropia, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &saida.b)) {
      return Falha(Envolver("desproteger valor", win32::UltimoErro("CryptUnprotectData")));
    }
    // The copy is made before saida's destructor wipes and frees the buffer.
    return std::string(reinterpret_cast<const char*>(saida.b.pbData), saida.b.cbData);
  }

 private:
  // Never changes after construction, so concurrent calls can read it without a lock.
  const Opcoes opcoes_;
};

}  // namespace

Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema(Opcoes opcoes) {
  return std::shared_ptr<const Protetor>(std::make_shared<ProtetorWindows>(std::move(opcoes)));
}

Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema() {
  return ProtetorDoSistema(Opcoes{});
}

}  // namespace zunaro::protecao
