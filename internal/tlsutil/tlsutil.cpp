#include "tlsutil/tlsutil.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "arquivo/arquivo.hpp"

namespace zunaro::tlsutil {

namespace {

template <auto Liberar>
struct Liberador {
  template <class T>
  void operator()(T* p) const noexcept {
    Liberar(p);
  }
};
using Bio = std::unique_ptr<BIO, Liberador<BIO_free_all>>;
using Chave = std::unique_ptr<EVP_PKEY, Liberador<EVP_PKEY_free>>;
using ContextoChave = std::unique_ptr<EVP_PKEY_CTX, Liberador<EVP_PKEY_CTX_free>>;
using Certificado = std::unique_ptr<X509, Liberador<X509_free>>;
using Nome = std::unique_ptr<X509_NAME, Liberador<X509_NAME_free>>;
using Inteiro = std::unique_ptr<ASN1_INTEGER, Liberador<ASN1_INTEGER_free>>;
using Numero = std::unique_ptr<BIGNUM, Liberador<BN_free>>;
using Extensao = std::unique_ptr<X509_EXTENSION, Liberador<X509_EXTENSION_free>>;
using Codificador = std::unique_ptr<OSSL_ENCODER_CTX, Liberador<OSSL_ENCODER_CTX_free>>;

constexpr const char* kRotuloCertificado = "CERTIFICATE";
constexpr const char* kRotuloChaveEC = "EC PRIVATE KEY";
constexpr auto kFolgaMinima = std::chrono::hours(720);

// An error taken from OpenSSL's queue, which is left empty for the next
// operation.
Erro erroOpenSSL(std::string_view operacao) {
  const unsigned long codigo = ERR_peek_last_error();
  const char* motivo = codigo != 0 ? ERR_reason_error_string(codigo) : nullptr;
  ERR_clear_error();
  return Erro(fmt::format("{}: {}", operacao, motivo != nullptr ? motivo : "falha no OpenSSL"));
}

std::int64_t emSegundos(detalhe::Instante instante) {
  return std::chrono::floor<std::chrono::seconds>(instante.time_since_epoch()).count();
}

std::string textoDoBio(BIO* bio) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
}

// One PEM block in the standard text form: no headers, Base64 in lines of 64.
Resultado<std::string> emPem(const char* rotulo, std::string_view der) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio(bio.get(), rotulo, "", reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size())) <= 0) {
    return Falha(erroOpenSSL(fmt::format("codificar PEM {}", rotulo)));
  }
  return textoDoBio(bio.get());
}

struct BlocoPem {
  std::string rotulo;
  std::string der;
};

// Every well-formed block up to the first one that is not.
std::vector<BlocoPem> blocosPem(std::string_view texto) {
  std::vector<BlocoPem> blocos;
  if (texto.size() > static_cast<std::size_t>(INT_MAX)) return blocos;
  Bio bio(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())));
  if (!bio) return blocos;
  for (;;) {
    char* rotulo = nullptr;
    char* cabecalho = nullptr;
    unsigned char* dados = nullptr;
    long n = 0;
    if (PEM_read_bio(bio.get(), &rotulo, &cabecalho, &dados, &n) != 1) break;
    blocos.push_back(
        {rotulo, std::string(reinterpret_cast<const char*>(dados), static_cast<std::size_t>(n))});
    OPENSSL_free(rotulo);
    OPENSSL_free(cabecalho);
    OPENSSL_free(dados);
  }
  ERR_clear_error();
  return blocos;
}

Certificado lerCertificadoDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* fim = p + der.size();
  Certificado x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (x && p != fim) x.reset();  // trailing bytes: not one certificate
  return x;
}

bool rotuloDeChavePrivada(std::string_view rotulo) {
  constexpr std::string_view kSufixo = " PRIVATE KEY";
  return rotulo == "PRIVATE KEY" || (rotulo.size() > kSufixo.size() && rotulo.ends_with(kSufixo));
}

Resultado<Chave> gerarChave() {
  ContextoChave ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* chave = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") <= 0 ||
      EVP_PKEY_generate(ctx.get(), &chave) <= 0) {
    return Falha(erroOpenSSL("gerar chave EC P-256"));
  }
  return Chave(chave);
}

// Uniform below 2^128; DER keeps it a positive INTEGER by adding a leading
// zero byte whenever the top bit is set.
Resultado<Inteiro> sortearSerial() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Falha(erroOpenSSL("sortear número de série"));
  Numero numero(BN_bin2bn(bytes, sizeof bytes, nullptr));
  Inteiro serial(numero ? BN_to_ASN1_INTEGER(numero.get(), nullptr) : nullptr);
  if (!serial) return Falha(erroOpenSSL("sortear número de série"));
  return serial;
}

Status adicionarExtensao(X509* x, X509V3_CTX* ctx, int nid, const char* valor) {
  Extensao ext(X509V3_EXT_nconf_nid(nullptr, ctx, nid, valor));
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1) {
    return Falha(erroOpenSSL(fmt::format("extensão {}", OBJ_nid2sn(nid))));
  }
  return {};
}

Resultado<std::string> montarCertificado(EVP_PKEY* chave, ASN1_INTEGER* serial, std::int64_t inicio,
                                         std::int64_t fim) {
  Certificado x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(x.get(), serial) != 1) {
    return Falha(erroOpenSSL("montar certificado"));
  }
  Nome nome(X509_NAME_new());
  if (!nome ||
      X509_NAME_add_entry_by_txt(nome.get(), "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Morvedi"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(
          nome.get(), "CN", MBSTRING_UTF8,
          reinterpret_cast<const unsigned char*>("Morvedi Ponto (agente local)"), -1, -1, 0) != 1 ||
      X509_set_subject_name(x.get(), nome.get()) != 1 ||
      X509_set_issuer_name(x.get(), nome.get()) != 1) {
    return Falha(erroOpenSSL("nome do certificado"));
  }
  if (ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(inicio)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(fim)) == nullptr) {
    return Falha(erroOpenSSL("validade do certificado"));
  }
  if (X509_set_pubkey(x.get(), chave) != 1) return Falha(erroOpenSSL("chave do certificado"));

  // Only these three: the page's browser needs the names and the server
  // usage, and without basic constraints the certificate cannot act as a CA.
  X509V3_CTX ctx{};
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  if (auto r = adicionarExtensao(x.get(), &ctx, NID_key_usage,
                                 "critical,digitalSignature,keyEncipherment");
      !r) {
    return Falha(r.error());
  }
  if (auto r = adicionarExtensao(x.get(), &ctx, NID_ext_key_usage, "serverAuth"); !r) {
    return Falha(r.error());
  }
  if (auto r = adicionarExtensao(x.get(), &ctx, NID_subject_alt_name,
                                 "DNS:localhost,IP:127.0.0.1,IP:::1");
      !r) {
    return Falha(r.error());
  }

  if (X509_sign(x.get(), chave, EVP_sha256()) <= 0) return Falha(erroOpenSSL("assinar"));
  unsigned char* der = nullptr;
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) return Falha(erroOpenSSL("codificar certificado"));
  std::string resultado(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return resultado;
}

// RFC 5915 ECPrivateKey, curve named and public key included.
Resultado<std::string> chaveEmSec1(EVP_PKEY* chave) {
  Codificador ctx(
      OSSL_ENCODER_CTX_new_for_pkey(chave, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr));
  unsigned char* dados = nullptr;
  std::size_t n = 0;
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
      OSSL_ENCODER_to_data(ctx.get(), &dados, &n) != 1) {
    return Falha(erroOpenSSL("codificar chave privada"));
  }
  std::string der(reinterpret_cast<const char*>(dados), n);
  OPENSSL_clear_free(dados, n);
  return der;
}

// ---- the two files and their replacement --------------------------------
//
// A replacement writes, each step one atomic replace of EscreverDuravel (the
// bytes flushed before the rename, the rename made durable after it) that
// begins only once the step before it is on the disk:
//
//   1. agente.key.novo  <- the new key
//   2. agente.crt       <- the new certificate
//   3. agente.key       <- the new key
//   4. agente.key.novo is removed.
//
// Invariant: once there has been a pair, the disk holds at every moment a
// working pair in agente.crt with agente.key, or in agente.crt with
// agente.key.novo. agente.crt only
// changes while agente.key.novo already holds, durably, the key of its next
// content (step 1 before step 2), agente.key only changes to the key of the
// certificate already in place (step 3 after step 2), and agente.key.novo
// is only removed once agente.crt and agente.key match on the disk (after
// step 3, or after a flush of the folder at a later start). A crash before
// step 2 leaves the old pair; between steps 2 and 3, a certificate whose key
// is in agente.key.novo, which the next start copies onto agente.key (the
// same write as step 3, "rolling forward"); after step 3, the new pair.
//
// No file is ever torn: the bytes reach a file under its final name only
// through a rename, after they were flushed. What a crash may leave torn or
// empty are the temporary files of the writes (fixed hidden names beside
// their destinations), which are never read, only removed. A start reads
// agente.key.novo only to check it against agente.crt, so one that is torn,
// empty or of another pair (which only damage makes) goes unused.
//
// So a start finds: a matching crt and key (used; leftovers removed), or a
// crt whose key is in agente.key.novo (rolled forward), or neither, and only
// then generates a pair. A file that exists but cannot be read stops the
// start with its error: replacing a pair because of a passing read error
// would throw away the certificate the browsers trust.

struct Arquivos {
  std::filesystem::path certificado;
  std::filesystem::path chave;
  std::filesystem::path chaveNova;
  std::filesystem::path pasta;
};

// "pasta/.nome" + sufixo, beside the file.
std::filesystem::path oculto(const std::filesystem::path& arquivo, const char* sufixo) {
  std::filesystem::path nome = arquivo.parent_path() / ".";
  nome += arquivo.filename();
  nome += sufixo;
  return nome;
}

std::filesystem::path temporarioDe(const std::filesystem::path& arquivo) {
  return oculto(arquivo, ".tmp");
}

Arquivos arquivosDoPar(const std::filesystem::path& certificado,
                       const std::filesystem::path& chave) {
  std::filesystem::path nova = chave;
  nova += ".novo";
  return {certificado, chave, nova, chave.parent_path()};
}

// The content of a file, or nothing when it does not exist.
Resultado<std::optional<std::string>> lerSeExistir(const std::filesystem::path& caminho,
                                                   arquivo::Chamadas& ch) {
  auto texto = arquivo::LerTudo(caminho, ch);
  if (texto) return std::optional<std::string>(std::move(*texto));
  if (texto.error().E(std::errc::no_such_file_or_directory)) {
    return std::optional<std::string>();
  }
  return Falha(texto.error());
}

Status gravar(const std::filesystem::path& caminho, std::string_view conteudo,
              arquivo::Chamadas& ch) {
  return arquivo::EscreverDuravel(caminho, conteudo, arquivo::Modo::Substituir,
                                  temporarioDe(caminho), ch);
}

// Removes what a replacement leaves behind once crt and key match. The flush
// comes first: a match that a start before this one made may not be on the
// disk yet, and agente.key.novo must outlive it. Failures change nothing that
// matters (a stale agente.key.novo is never used beside a matching pair, and
// the next replacement writes over it), so they do not stop the start.
void limparSobras(const Arquivos& a, arquivo::Chamadas& ch) {
  if (!arquivo::SincronizarPasta(a.pasta, ch)) return;
  (void)arquivo::RemoverSemSincronizar(a.chaveNova, ch);
  for (const auto* destino : {&a.certificado, &a.chave, &a.chaveNova}) {
    (void)arquivo::RemoverSemSincronizar(temporarioDe(*destino), ch);
  }
}

// The pair from the texts of a certificate file and a key file; the paths
// only name them in errors.
Resultado<ParDeChaves> montarPar(std::string_view textoCertificado, std::string_view textoChave,
                                 const std::filesystem::path& certificado,
                                 const std::filesystem::path& chave) {
  ParDeChaves par;
  for (auto& bloco : blocosPem(textoCertificado)) {
    if (bloco.rotulo != kRotuloCertificado) continue;
    auto pem = emPem(kRotuloCertificado, bloco.der);
    if (!pem) return Falha(pem.error());
    par.certificadoPem += *pem;
    par.cadeia.push_back(std::move(bloco.der));
  }
  if (par.cadeia.empty()) {
    return Falha(Erro(fmt::format("nenhum certificado em {}", arquivo::TextoUtf8(certificado))));
  }
  const Certificado folha = lerCertificadoDer(par.cadeia.front());
  if (!folha) {
    return Falha(Erro(fmt::format("certificado ilegível em {}", arquivo::TextoUtf8(certificado))));
  }

  for (auto& bloco : blocosPem(textoChave)) {
    if (!rotuloDeChavePrivada(bloco.rotulo)) continue;
    auto pem = emPem(bloco.rotulo.c_str(), bloco.der);
    if (!pem) return Falha(pem.error());
    par.chavePem = std::move(*pem);
    par.chaveDer = std::move(bloco.der);
    break;
  }
  if (par.chaveDer.empty()) {
    return Falha(Erro(fmt::format("nenhuma chave privada em {}", arquivo::TextoUtf8(chave))));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(par.chaveDer.data());
  const auto* fim = p + par.chaveDer.size();
  Chave privada(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(par.chaveDer.size())));
  ERR_clear_error();
  if (!privada || p != fim) {
    return Falha(Erro(fmt::format("chave privada ilegível em {}", arquivo::TextoUtf8(chave))));
  }
  const EVP_PKEY* publica = X509_get0_pubkey(folha.get());
  const int iguais = publica != nullptr ? EVP_PKEY_eq(publica, privada.get()) : 0;
  ERR_clear_error();
  if (iguais != 1) {
    return Falha(Erro(fmt::format("a chave privada em {} não corresponde ao certificado em {}",
                                  arquivo::TextoUtf8(chave), arquivo::TextoUtf8(certificado))));
  }
  return par;
}

// The pair on the disk, after finishing a replacement that stopped between
// the certificate and the key; nothing when there is no usable pair.
Resultado<std::optional<ParDeChaves>> carregarOuCompletar(const Arquivos& a,
                                                          arquivo::Chamadas& ch) {
  auto certificado = lerSeExistir(a.certificado, ch);
  if (!certificado) return Falha(certificado.error());
  auto chave = lerSeExistir(a.chave, ch);
  if (!chave) return Falha(chave.error());
  const std::optional<ParDeChaves> nenhum;
  if (*certificado && *chave) {
    if (auto par = montarPar(**certificado, **chave, a.certificado, a.chave)) {
      limparSobras(a, ch);
      return std::optional<ParDeChaves>(std::move(*par));
    }
  }
  if (!*certificado) return nenhum;

  auto chaveNova = lerSeExistir(a.chaveNova, ch);
  if (!chaveNova) return Falha(chaveNova.error());
  if (!*chaveNova || !montarPar(**certificado, **chaveNova, a.certificado, a.chaveNova)) {
    return nenhum;
  }
  if (auto r = gravar(a.chave, **chaveNova, ch); !r) return Falha(r.error());
  // The write made the key durable; only now may agente.key.novo go.
  limparSobras(a, ch);
  // What is served is what a later start will find: read back from disk.
  auto par = detalhe::carregarPar(a.certificado, a.chave, ch);
  if (!par) return Falha(par.error());
  return std::optional<ParDeChaves>(std::move(*par));
}

}  // namespace

Resultado<ParDeChaves> ObterCertificado(const std::filesystem::path& pastaDeDados) {
  return detalhe::ObterCertificado(pastaDeDados, std::chrono::system_clock::now());
}

namespace detalhe {

Resultado<ParDeChaves> ObterCertificado(const std::filesystem::path& pastaDeDados, Instante agora,
                                        arquivo::Chamadas& ch) {
  const auto pasta = pastaDeDados / "tls";
  if (auto r = arquivo::CriarPastas(pasta, ch); !r) return Falha(r.error());
  const auto certificado = pasta / "agente.crt";
  const auto chave = pasta / "agente.key";

  auto par = carregarOuCompletar(arquivosDoPar(certificado, chave), ch);
  if (!par) return Falha(par.error());
  if (*par && aindaValido(**par, agora)) return std::move(**par);

  if (auto r = gerarAutoAssinado(certificado, chave, agora, ch); !r) return Falha(r.error());
  // What is served is what a later start will find: read back from disk
  // and checked, never the in-memory result of the generation.
  return carregarPar(certificado, chave, ch);
}

bool aindaValido(const ParDeChaves& par) {
  return aindaValido(par, std::chrono::system_clock::now());
}

bool aindaValido(const ParDeChaves& par, Instante agora) {
  if (par.cadeia.empty()) return false;
  const Certificado x = lerCertificadoDer(par.cadeia.front());
  if (!x) return false;
  // now < notAfter - 720h  <=>  notAfter > now + 720h; notAfter has whole
  // seconds, so flooring the right side keeps the comparison exact.
  time_t limite = static_cast<time_t>(emSegundos(agora + kFolgaMinima));
  const int comparacao = X509_cmp_time(X509_get0_notAfter(x.get()), &limite);
  ERR_clear_error();
  return comparacao == 1;
}

Status gerarAutoAssinado(const std::filesystem::path& certificado,
                         const std::filesystem::path& chave) {
  return gerarAutoAssinado(certificado, chave, std::chrono::system_clock::now());
}

Status gerarAutoAssinado(const std::filesystem::path& certificado,
                         const std::filesystem::path& chave, Instante agora,
                         arquivo::Chamadas& ch) {
  auto novaChave = gerarChave();
  if (!novaChave) return Falha(Envolver("gerar chave TLS local", novaChave.error()));
  auto serial = sortearSerial();
  if (!serial) return Falha(serial.error());

  const std::int64_t segundos = emSegundos(agora);
  auto fim = plataforma::doisAnosDepoisNoCalendarioLocal(segundos);
  if (!fim) return Falha(Envolver("criar certificado TLS autoassinado", fim.error()));
  auto der = montarCertificado(novaChave->get(), serial->get(), segundos - 3600, *fim);
  if (!der) return Falha(Envolver("criar certificado TLS autoassinado", der.error()));

  auto pemCertificado = emPem(kRotuloCertificado, *der);
  if (!pemCertificado) return Falha(pemCertificado.error());
  auto sec1 = chaveEmSec1(novaChave->get());
  if (!sec1) return Falha(sec1.error());
  auto pemChave = emPem(kRotuloChaveEC, *sec1);
  if (!pemChave) return Falha(pemChave.error());

  // The four steps described above the file names, in their order; each
  // begins only when the one before it is on the disk.
  const Arquivos a = arquivosDoPar(certificado, chave);
  if (auto r = gravar(a.chaveNova, *pemChave, ch); !r) return r;
  if (auto r = gravar(a.certificado, *pemCertificado, ch); !r) return r;
  if (auto r = gravar(a.chave, *pemChave, ch); !r) return r;
  // The pair is in place; an agente.key.novo left behind is harmless.
  (void)arquivo::RemoverSeExistir(a.chaveNova, ch);
  return {};
}

Resultado<ParDeChaves> carregarPar(const std::filesystem::path& certificado,
                                   const std::filesystem::path& chave, arquivo::Chamadas& ch) {
  auto textoCertificado = arquivo::LerTudo(certificado, ch);
  if (!textoCertificado) return Falha(textoCertificado.error());
  auto textoChave = arquivo::LerTudo(chave, ch);
  if (!textoChave) return Falha(textoChave.error());
  return montarPar(*textoCertificado, *textoChave, certificado, chave);
}

}  // namespace detalhe

}  // namespace zunaro::tlsutil
