/*
 * Checks the agent's self-signed TLS pair from the files on disk to a live connection: what a
 * first start writes, when a later start reuses, completes or replaces it, and which names a
 * client accepts. The tests call ObterCertificado on a folder under the fixture's temporary root,
 * usually with a chosen time, and compare the returned pair with agente.crt and agente.key read
 * back from disk. A replacement writes agente.key.novo, then the certificate, then the key, and
 * then removes agente.key.novo. The interruption tests stop at points of that order, by injected
 * failures or by files put there by hand, and start again.
 */
#include "tlsutil/tlsutil.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "apoio/falhas_de_arquivo.hpp"
#include "apoio/sistema.hpp"
#include "arquivo/arquivo.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::tlsutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detalhe::Instante;
using std::chrono::sys_days;
using std::chrono::year;

// Lets unique_ptr release a certificate with OpenSSL's own function.
struct LiberaX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using Certificado = std::unique_ptr<X509, LiberaX509>;

// Gives null when the bytes are not a certificate. d2i_X509 moves the pointer it is given, so it
// gets the local p.
Certificado lerDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Certificado(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Binary mode keeps line endings as they are on disk, so texts can be compared byte for byte. A
// missing file reads as an empty string.
std::string lerTexto(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << entrada.rdbuf();
  return conteudo.str();
}

// Replaces the contents; the temporary stream closes at the end of the statement, so the next line
// can already read the file. It sets no permissions, unlike gravarDoDono.
void gravarTexto(const fs::path& arquivo, const std::string& texto) {
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << texto;
}

// BN_bn2hex allocates its text with OpenSSL's allocator, so it is copied into the string and then
// released with OPENSSL_free.
std::string serialEmHex(X509* x) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr), BN_free);
  char* hex = BN_bn2hex(bn.get());
  std::string texto(hex);
  OPENSSL_free(hex);
  return texto;
}

Instante segundosDe(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  // tm_year counts from 1900 and tm_mon from 0: 125 and 5 mean June 2025. The fields are in UTC,
  // with whole seconds.
  const sys_days dia{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday};
  return Instante(dia) + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
         std::chrono::seconds(tm.tm_sec);
}

// X509_get0_notAfter points into the certificate. The temporary from lerDer lives until the end of
// the full expression, so the pointer is still good while segundosDe runs.
Instante fimDaValidade(const ParDeChaves& par) {
  return segundosDe(X509_get0_notAfter(lerDer(par.cadeia.at(0)).get()));
}

// The tests compare serials to tell a newly generated certificate from the one that was there.
std::string serialDe(const ParDeChaves& par) {
  return serialEmHex(lerDer(par.cadeia.at(0)).get());
}

// The lines of a single PEM block, checked for the standard text form.
void conferirBlocoPem(const std::string& texto, const std::string& rotulo) {
  // The ASSERTs below leave this helper only; the calling test goes on and is marked as failed.
  const std::string inicio = "-----BEGIN " + rotulo + "-----\n";
  const std::string fim = "-----END " + rotulo + "-----\n";
  ASSERT_TRUE(texto.starts_with(inicio)) << texto;
  ASSERT_TRUE(texto.ends_with(fim)) << texto;
  // The search starts at 1 to pass over the opening marker at 0, so a hit means a second block.
  EXPECT_EQ(texto.find("-----BEGIN", 1), std::string::npos) << "mais de um bloco";
  std::istringstream linhas(texto.substr(inicio.size(), texto.size() - inicio.size() - fim.size()));
  std::vector<std::string> corpo;
  for (std::string linha; std::getline(linhas, linha);) corpo.push_back(linha);
  ASSERT_FALSE(corpo.empty());
  for (std::size_t i = 0; i < corpo.size(); ++i) {
    // The base64 alphabet has no colon; one here would mean a header line inside the block.
    EXPECT_EQ(corpo[i].find(':'), std::string::npos) << "cabeçalho no bloco PEM";
    if (i + 1 < corpo.size()) {
      // Full lines have exactly 64 characters; the last one may be shorter.
      EXPECT_EQ(corpo[i].size(), 64u) << "linha " << i;
    } else {
      EXPECT_LE(corpo[i].size(), 64u);
    }
  }
}

// What both ends of one connection saw. The server thread writes erroServidor, so it is read by
// the caller after the join.
struct Aperto {
  boost::system::error_code erroCliente;
  boost::system::error_code erroServidor;
  long verificacao = X509_V_OK;
  // Stays empty unless the client's handshake and its read both succeed.
  std::string resposta;
};

// One real TLS connection on 127.0.0.1: a server that serves `par` from its
// PEM buffers (as the HTTPS service does) and answers "ok", and a client
// that trusts `confiavelPem` alone and checks `nome` (a host name or an IP
// address) against the certificate.
Aperto apertarMaos(const ParDeChaves& par, const std::string& confiavelPem, const char* nome) {
  namespace asio = boost::asio;
  namespace ssl = asio::ssl;
  using asio::ip::tcp;

  ssl::context servidorCtx(ssl::context::tls_server);
  // Chain and key come from the PEM texts in memory, so the connection tests what ObterCertificado
  // returned and not the files.
  servidorCtx.use_certificate_chain(asio::buffer(par.certificadoPem));
  servidorCtx.use_private_key(asio::buffer(par.chavePem), ssl::context::pem);
  ssl::context clienteCtx(ssl::context::tls_client);
  // Without this a client does not refuse a certificate that fails verification, and the refusal
  // tests would mean nothing.
  clienteCtx.set_verify_mode(ssl::verify_peer);
  clienteCtx.add_certificate_authority(asio::buffer(confiavelPem));

  asio::io_context io;
  // Port 0 takes any free port. The acceptor is listening before the thread starts, so the client
  // may connect before accept is reached.
  tcp::acceptor aceitador(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Aperto aperto;
  // The thread uses the locals of this function by reference, so it must be joined before they go
  // out of scope.
  std::thread servidor([&] {
    tcp::socket socket(io);
    aceitador.accept(socket);
    ssl::stream<tcp::socket> fluxo(std::move(socket), servidorCtx);
    fluxo.handshake(ssl::stream_base::server, aperto.erroServidor);
    if (!aperto.erroServidor) asio::write(fluxo, asio::buffer("ok", 2), aperto.erroServidor);
  });
  char resposta[2] = {};
  {
    // The client's stream lives in a block of its own so that its socket closes before the join. A
    // server still waiting on the connection then ends with an error instead of keeping the join
    // waiting.
    ssl::stream<tcp::socket> fluxo(io, clienteCtx);
    fluxo.lowest_layer().connect(aceitador.local_endpoint());
    X509_VERIFY_PARAM* param = SSL_get0_param(fluxo.native_handle());
    boost::system::error_code naoEhEndereco;
    // Used only to tell an address from a host name: "localhost" fails to parse and is checked as
    // a host, while "::1" parses and is checked as an IP. The certificate lists the two as
    // different kinds of name, so the right check must be chosen.
    asio::ip::make_address(nome, naoEhEndereco);
    const int definido = !naoEhEndereco ? X509_VERIFY_PARAM_set1_ip_asc(param, nome)
                                        : X509_VERIFY_PARAM_set1_host(param, nome, 0);
    EXPECT_EQ(definido, 1) << nome;
    fluxo.handshake(ssl::stream_base::client, aperto.erroCliente);
    // Read even when the handshake failed: the error code says that it failed, and this says why
    // the certificate was refused.
    aperto.verificacao = SSL_get_verify_result(fluxo.native_handle());
    if (!aperto.erroCliente) asio::read(fluxo, asio::buffer(resposta), aperto.erroCliente);
  }
  servidor.join();
  // The buffer holds the answer only if the read went through, so it is not copied otherwise.
  if (!aperto.erroCliente) aperto.resposta.assign(resposta, 2);
  return aperto;
}

// Runs on both platforms, in the zone ctest gives (TZ=America/New_York);
// linux/calendario_test.cpp sets other zones itself.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device aleatorio;
    // Spaces and accents: the data folder of a user named João.
    raiz_ = fs::temp_directory_path() / fs::path(u8"tlsutil João-");
    // += lengthens the last folder name, where / would make a folder inside it. The random numbers
    // keep parallel runs apart.
    raiz_ += std::to_string(aleatorio()) + "-" + std::to_string(aleatorio());
    fs::create_directories(raiz_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full access again first, so that a test which narrowed the folder's
    // permissions can still be cleaned up. Errors go to ec and do not fail the test.
    fs::permissions(raiz_, fs::perms::owner_all, ec);
    fs::remove_all(raiz_, ec);
  }

  // Owner only where the system lets that be seen (see apoio/sistema.hpp).
  static void conferirSoDoDono(const fs::path& p) {
    EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(p)) << p.string();
  }

  fs::path raiz_;
};

// 12:34:56.789 on 15 June 2025 in UTC-3 (no summer time).
const Instante kGeracao = sys_days{year(2025) / 6 / 15} + 15h + 34min + 56s + 789ms;

// Follows a first start through all it leaves: folders, files, and then the certificate field by
// field, each read with OpenSSL and compared with a fixed value.
TEST_F(Tls, PrimeiraPartidaCriaPastasEArquivosComOCertificadoCompleto) {
  const fs::path dados = raiz_ / "a" / "b";
  auto par = detalhe::ObterCertificado(dados, kGeracao);
  ASSERT_TRUE(par) << par.error().Mensagem();

  // The folder in between, "a", did not exist either, so it must be as private as the ones below
  // it.
  for (const auto& pasta : {raiz_ / "a", dados, dados / "tls"}) conferirSoDoDono(pasta);
  const auto crt = dados / "tls" / "agente.crt";
  const auto key = dados / "tls" / "agente.key";
  for (const auto& arquivo : {crt, key}) conferirSoDoDono(arquivo);
  const std::string textoCrt = lerTexto(crt);
  const std::string textoKey = lerTexto(key);
  conferirBlocoPem(textoCrt, "CERTIFICATE");
  conferirBlocoPem(textoKey, "EC PRIVATE KEY");
  // The caller gets exactly the text that was written, so serving from memory and rereading the
  // files give the same pair.
  EXPECT_EQ(par->certificadoPem, textoCrt);
  EXPECT_EQ(par->chavePem, textoKey);

  ASSERT_EQ(par->cadeia.size(), 1u);
  const Certificado x = lerDer(par->cadeia[0]);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_3);

  const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
  // OpenSSL marks a negative number with another type, V_ASN1_NEG_INTEGER. The bit count below
  // looks at the size and not the sign, so the sign is checked here.
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER) << "serial negativo";
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(serial, nullptr), BN_free);
  EXPECT_LE(BN_num_bits(bn.get()), 128);

  const X509_NAME* sujeito = X509_get_subject_name(x.get());
  ASSERT_EQ(X509_NAME_entry_count(sujeito), 2);
  const std::pair<int, std::string> esperados[] = {
      {NID_organizationName, "Morvedi"}, {NID_commonName, "Morvedi Ponto (agente local)"}};
  // The position counts as well: the organization comes first and the common name second.
  for (int i = 0; i < 2; ++i) {
    const X509_NAME_ENTRY* entrada = X509_NAME_get_entry(sujeito, i);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entrada)), esperados[i].first);
    const ASN1_STRING* valor = X509_NAME_ENTRY_get_data(entrada);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(valor)),
                          static_cast<std::size_t>(ASN1_STRING_length(valor))),
              esperados[i].second);
  }
  // Issuer and subject are equal, as in a self-signed certificate; the signature itself is checked
  // with the certificate's own key further down.
  EXPECT_EQ(X509_NAME_cmp(sujeito, X509_get_issuer_name(x.get())), 0);

  EVP_PKEY* publica = X509_get0_pubkey(x.get());
  ASSERT_NE(publica, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(publica), EVP_PKEY_EC);
  char curva[64] = {};
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(publica, OSSL_PKEY_PARAM_GROUP_NAME, curva, sizeof curva,
                                           nullptr),
            1);
  // OpenSSL's name for the curve P-256.
  EXPECT_STREQ(curva, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(x.get(), publica), 1) << "não é assinado pela própria chave";

  // Validity starts one hour before generation: 15:34:56.789 UTC becomes 14:34:56, with the
  // milliseconds dropped.
  EXPECT_EQ(segundosDe(X509_get0_notBefore(x.get())),
            sys_days{year(2025) / 6 / 15} + 14h + 34min + 56s);
  // The end has no such hour taken off: it is the generation time two years later.
  EXPECT_EQ(segundosDe(X509_get0_notAfter(x.get())),
            sys_days{year(2027) / 6 / 15} + 15h + 34min + 56s);

  ASSERT_EQ(X509_get_ext_count(x.get()), 3) << "extensão a mais ou a menos";
  // The extensions in the order they must appear, each with its critical flag; only the key usage
  // is critical.
  const std::pair<int, int> extensoes[] = {
      {NID_key_usage, 1}, {NID_ext_key_usage, 0}, {NID_subject_alt_name, 0}};
  for (int i = 0; i < 3; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), extensoes[i].first);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), extensoes[i].second);
  }
  EXPECT_EQ(X509_get_key_usage(x.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  // X509_get_ext_d2i builds a new object that belongs to the caller, hence the free below. The
  // name list further down works the same way.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(x.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);

  auto* nomes = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(nomes, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(nomes), 3);
  // Checks the kind of entry i and returns its raw bytes. The kind chooses the union member to
  // read: text for a DNS name, address bytes for an IP.
  auto conteudo = [&](int i, int tipo) {
    const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes, i);
    EXPECT_EQ(nome->type, tipo);
    const ASN1_STRING* s = tipo == GEN_DNS ? nome->d.dNSName : nome->d.iPAddress;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<std::size_t>(ASN1_STRING_length(s)));
  };
  EXPECT_EQ(conteudo(0, GEN_DNS), "localhost");
  // Addresses are stored as raw bytes in network order, 4 for IPv4 and 16 for IPv6. The length is
  // given because the zero bytes would otherwise end the literal early.
  EXPECT_EQ(conteudo(1, GEN_IPADD), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(conteudo(2, GEN_IPADD), std::string(15, '\0') + '\x01');
  GENERAL_NAMES_free(nomes);

  // SEC 1 ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING (32 bytes), ... },
  // not the PKCS #8 wrapper.
  EXPECT_TRUE(par->chaveDer.starts_with(std::string("\x30\x77\x02\x01\x01\x04\x20", 7)));
  const auto* p = reinterpret_cast<const unsigned char*>(par->chaveDer.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privada(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(par->chaveDer.size())), EVP_PKEY_free);
  ASSERT_TRUE(privada);
  // The key returned in DER is the private half of the key in the certificate.
  EXPECT_EQ(EVP_PKEY_eq(publica, privada.get()), 1);
}

TEST_F(Tls, ReusaComMaisDeTrintaDiasESubstituiComTrintaOuMenos) {
  struct Caso {
    const char* nome;
    // How long before the end of validity the second start happens; a negative value puts it after
    // the end.
    std::chrono::system_clock::duration antesDoFim;
    bool reusa;
  };
  // The limit is 720 hours, and reuse needs strictly more: 720h and one second keeps the pair,
  // exactly 720h replaces it. The case with half a second also gives the clock a fraction, which
  // the new certificate's start must drop.
  const Caso casos[] = {
      {"31 dias", 31 * 24h, true},     {"30 dias e 1 s", 720h + 1s, true},
      {"30 dias exatos", 720h, false}, {"meio segundo a menos que 30 dias", 720h - 500ms, false},
      {"29 dias", 29 * 24h, false},    {"vencido há um dia", -24h, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path dados = raiz_ / caso.nome;
    auto original = detalhe::ObterCertificado(dados, kGeracao);
    ASSERT_TRUE(original) << original.error().Mensagem();
    const auto crt = dados / "tls" / "agente.crt";
    const auto key = dados / "tls" / "agente.key";
    const std::string crtAntes = lerTexto(crt), keyAntes = lerTexto(key);
    // A file the agent did not make must survive both reuse and replacement.
    gravarTexto(dados / "tls" / "outro.txt", "de outra pessoa");

    // Counted back from the end written in the certificate, so the cases do not depend on how that
    // end was worked out.
    const Instante agora = fimDaValidade(*original) - caso.antesDoFim;
    auto par = detalhe::ObterCertificado(dados, agora);
    ASSERT_TRUE(par) << par.error().Mensagem();
    EXPECT_EQ(lerTexto(dados / "tls" / "outro.txt"), "de outra pessoa");
    if (caso.reusa) {
      // Reuse leaves both files as they were, byte for byte.
      EXPECT_EQ(lerTexto(crt), crtAntes);
      EXPECT_EQ(lerTexto(key), keyAntes);
      EXPECT_EQ(par->cadeia, original->cadeia);
      EXPECT_EQ(par->chaveDer, original->chaveDer);
    } else {
      // A replacement renews both halves: a new certificate never goes with the old key.
      EXPECT_NE(serialDe(*par), serialDe(*original));
      EXPECT_NE(par->chaveDer, original->chaveDer);
      EXPECT_EQ(lerTexto(crt), par->certificadoPem);
      EXPECT_EQ(lerTexto(key), par->chavePem);
      EXPECT_TRUE(detalhe::aindaValido(*par, agora));
      EXPECT_EQ(segundosDe(X509_get0_notBefore(lerDer(par->cadeia[0]).get())),
                std::chrono::floor<std::chrono::seconds>(agora) - 1h);
    }
  }
}

TEST_F(Tls, ParIlegivelOuDescasadoEhSubstituidoPorInteiro) {
  // A complete pair from another folder. Its key is readable, so in the case that uses it the only
  // thing wrong is that key and certificate do not belong together.
  auto alheio = detalhe::ObterCertificado(raiz_ / "alheio", kGeracao);
  ASSERT_TRUE(alheio);
  const std::string chaveAlheia = alheio->chavePem;

  struct Caso {
    const char* nome;
    // A plain function pointer, which lambdas without captures convert to. Each one gets both
    // paths and the foreign key and uses what it needs.
    void (*estragar)(const fs::path& crt, const fs::path& key, const std::string& chaveAlheia);
  };
  const Caso casos[] = {
      {"chave de outro par",
       [](const fs::path&, const fs::path& key, const std::string& c) { gravarTexto(key, c); }},
      {"certificado com DER inválido",
       [](const fs::path& crt, const fs::path&, const std::string&) {
         // The PEM markers are whole, so it is the contents between them that must be refused.
         gravarTexto(crt, "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n");
       }},
      {"certificado truncado",
       [](const fs::path& crt, const fs::path&, const std::string&) {
         const std::string t = lerTexto(crt);
         // Cutting the text in half also removes the closing marker.
         gravarTexto(crt, t.substr(0, t.size() / 2));
       }},
      {"certificado vazio",
       [](const fs::path& crt, const fs::path&, const std::string&) { gravarTexto(crt, ""); }},
      {"chave no lugar do certificado",
       [](const fs::path& crt, const fs::path& key, const std::string&) {
         gravarTexto(crt, lerTexto(key));
       }},
      {"certificado ausente",
       [](const fs::path& crt, const fs::path&, const std::string&) { fs::remove(crt); }},
      {"chave ausente",
       [](const fs::path&, const fs::path& key, const std::string&) { fs::remove(key); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path dados = raiz_ / caso.nome;
    auto original = detalhe::ObterCertificado(dados, kGeracao);
    ASSERT_TRUE(original);
    const auto crt = dados / "tls" / "agente.crt";
    const auto key = dados / "tls" / "agente.key";
    caso.estragar(crt, key, chaveAlheia);

    // One day later the original would still be far from its end, so only the damage can explain a
    // new pair.
    auto par = detalhe::ObterCertificado(dados, kGeracao + 24h);
    ASSERT_TRUE(par) << par.error().Mensagem();
    EXPECT_NE(serialDe(*par), serialDe(*original));
    EXPECT_NE(par->chavePem, original->chavePem);
    // A foreign key found in the folder must not be adopted for the new certificate.
    EXPECT_NE(par->chavePem, chaveAlheia);
    // Loads the files again, to show that disk and returned value hold the same matching pair.
    auto relido = detalhe::carregarPar(crt, key);
    ASSERT_TRUE(relido) << relido.error().Mensagem();
    EXPECT_EQ(relido->cadeia, par->cadeia);
    EXPECT_EQ(relido->chaveDer, par->chaveDer);
  }
}

TEST_F(Tls, RegerarFechaArquivosQueOutroDeixouAbertosParaTodos) {
  auto original = detalhe::ObterCertificado(raiz_, kGeracao);
  ASSERT_TRUE(original);
  const auto crt = raiz_ / "tls" / "agente.crt";
  const auto key = raiz_ / "tls" / "agente.key";
  // Lets others read both files, as if something else had loosened them after the first start.
  fs::permissions(crt, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  gravarTexto(crt, "");  // forces a new pair into the existing files

  ASSERT_TRUE(detalhe::ObterCertificado(raiz_, kGeracao + 24h));
  // Writing over an existing file must not keep its wider permissions.
  for (const auto& arquivo : {crt, key}) conferirSoDoDono(arquivo);
}

// New York: summer time from 10 March 2024 and from 8 March 2026.
TEST_F(Tls, ValidadeTerminaDoisAnosDepoisNoCalendarioLocal) {
  // The expected times below hold for New York alone, whose offset in January is -5h; in any other
  // zone the test is skipped.
  if (tempo::DeslocamentoLocal(std::chrono::floor<std::chrono::seconds>(
          Instante(sys_days{year(2026) / 1 / 15}))) != -5h) {
    GTEST_SKIP() << "o fuso desta máquina não é o de Nova York (TZ=America/New_York)";
  }
  struct Caso {
    const char* nome;
    Instante geracao;
    Instante fim;
  };
  // At -5h, 02:30 UTC on 1 March 2024 is 21:30 on 29 February; two years on that becomes 21:30 on
  // 1 March, or 02:30 UTC on the 2nd. In the last case 17:00 UTC is 12:00 in winter time, and
  // 12:00 in the summer time of 2026 is 16:00 UTC, an hour earlier in UTC.
  const Caso casos[] = {
      {"29 de fevereiro vira 1 de março", sys_days{year(2024) / 2 / 29} + 15h,
       sys_days{year(2026) / 3 / 1} + 15h},
      // Already 1 March in UTC: the local calendar decides, not UTC's.
      {"29 de fevereiro à noite no horário local", sys_days{year(2024) / 3 / 1} + 2h + 30min,
       sys_days{year(2026) / 3 / 2} + 2h + 30min},
      // 12:00 in winter time then, 12:00 in summer time two years later.
      {"mesma hora local com horário de verão", sys_days{year(2024) / 3 / 9} + 17h,
       sys_days{year(2026) / 3 / 9} + 16h},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each case has its own folder; in a shared one a later case could get back the pair of an
    // earlier one.
    auto par = detalhe::ObterCertificado(raiz_ / caso.nome, caso.geracao);
    ASSERT_TRUE(par) << par.error().Mensagem();
    EXPECT_EQ(fimDaValidade(*par), caso.fim);
  }
}

// A file that exists but cannot be read stops the start with its error; it
// is no reason to write a pair over it.
TEST_F(Tls, ArquivoQueNaoSeLeFazAPartidaFalharSemGravarPar) {
  const fs::path dados = raiz_ / "dados";
  const auto crt = dados / "tls" / "agente.crt";
  const auto key = dados / "tls" / "agente.key";
  // A folder under the key's name: it exists, so it is not a missing key, but it cannot be read as
  // a file.
  fs::create_directories(key);
  auto falhou = detalhe::ObterCertificado(dados, kGeracao);
  ASSERT_FALSE(falhou);
  // Windows calls reading a folder a denied access.
  EXPECT_TRUE(falhou.error().E(std::errc::is_a_directory) ||
              falhou.error().E(std::errc::permission_denied))
      << falhou.error().Mensagem();
  // Neither the certificate nor the waiting key is there, so the start stopped before it wrote any
  // part of a pair.
  EXPECT_FALSE(fs::exists(crt));
  EXPECT_FALSE(fs::exists(dados / "tls" / "agente.key.novo"));

  // With the obstacle gone, the same folder gives a working pair: the failed start left nothing in
  // the way.
  fs::remove(key);
  auto par = detalhe::ObterCertificado(dados, kGeracao);
  ASSERT_TRUE(par) << par.error().Mensagem();
  EXPECT_TRUE(detalhe::carregarPar(crt, key));

  // A data directory that is not a directory.
  gravarTexto(raiz_ / "arquivo", "x");
  // The data path names a plain file, so no tls folder can be made under it, and the error must
  // say so.
  auto semPasta = detalhe::ObterCertificado(raiz_ / "arquivo", kGeracao);
  ASSERT_FALSE(semPasta);
  EXPECT_TRUE(semPasta.error().E(std::errc::not_a_directory)) << semPasta.error().Mensagem();
}

// Uses the form of ObterCertificado that is given no time. The two calls are moments apart, so the
// second must find the first one's pair still good.
TEST_F(Tls, RelogioDoSistemaReusaOParDaPartidaAnterior) {
  auto primeiro = ObterCertificado(raiz_);
  ASSERT_TRUE(primeiro) << primeiro.error().Mensagem();
  EXPECT_TRUE(detalhe::aindaValido(*primeiro));
  auto segundo = ObterCertificado(raiz_);
  ASSERT_TRUE(segundo) << segundo.error().Mensagem();
  EXPECT_EQ(segundo->cadeia, primeiro->cadeia);
  EXPECT_EQ(segundo->chaveDer, primeiro->chaveDer);

  // An empty chain and a chain that is not a certificate both count as not valid; neither may
  // throw or crash.
  EXPECT_FALSE(detalhe::aindaValido(ParDeChaves{}));
  ParDeChaves ilegivel;
  ilegivel.cadeia.push_back("não é DER");
  EXPECT_FALSE(detalhe::aindaValido(ilegivel));
}

// The pair served exactly as the HTTPS service loads it (PEM buffers), and a
// client that trusts the certificate and checks the name it asked for.
TEST_F(Tls, ClienteQueConfiaNoCertificadoAceitaSoOsNomesLocais) {
  auto par = ObterCertificado(raiz_);
  ASSERT_TRUE(par) << par.error().Mensagem();

  struct Caso {
    const char* nome;
    bool aceito;
  };
  // The first three are the names in the certificate. The others are close to them or unrelated,
  // and must be refused even though the certificate itself is trusted.
  const Caso casos[] = {{"localhost", true},        {"127.0.0.1", true},  {"::1", true},
                        {"example.invalid", false}, {"127.0.0.2", false}, {"::2", false}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const Aperto aperto = apertarMaos(*par, par->certificadoPem, caso.nome);
    if (caso.aceito) {
      EXPECT_FALSE(aperto.erroCliente) << aperto.erroCliente.message();
      EXPECT_FALSE(aperto.erroServidor) << aperto.erroServidor.message();
      EXPECT_EQ(aperto.resposta, "ok");
    } else {
      EXPECT_TRUE(aperto.erroCliente);
      // The client trusts this very certificate, so the refusal has to come from the name. Hosts
      // and addresses have separate codes, hence the two.
      EXPECT_TRUE(aperto.verificacao == X509_V_ERR_HOSTNAME_MISMATCH ||
                  aperto.verificacao == X509_V_ERR_IP_ADDRESS_MISMATCH)
          << X509_verify_cert_error_string(aperto.verificacao);
    }
  }
}

// The certificate (DER) in a certificate file, when it holds a readable one.
std::optional<std::string> certificadoNoArquivo(const fs::path& arquivo) {
  const std::string texto = lerTexto(arquivo);
  // The BIO reads straight from texto without copying it, so texto must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())), BIO_free);
  Certificado x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in this thread's OpenSSL error queue, where a later call could
  // take them for its own.
  ERR_clear_error();
  if (!x) return std::nullopt;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself and returns its length; the buffer is
  // released with OPENSSL_free once copied.
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) return std::nullopt;
  std::string resultado(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return resultado;
}

// A fixture file as the agent writes its own, owner only.
void gravarDoDono(const fs::path& caminho, const std::string& texto) {
  auto r = arquivo::EscreverDuravel(caminho, texto, arquivo::Modo::Substituir);
  ASSERT_TRUE(r) << r.error().Mensagem();
}

// A set, because a folder is listed in no particular order. Comparing the whole set also catches
// files that should not be there.
std::set<std::string> nomesEm(const fs::path& pasta) {
  std::set<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) {
    nomes.insert(arquivo::TextoUtf8(e.path().filename()));
  }
  return nomes;
}

// Two pairs made once for the tests below: the one in place before a
// replacement and the one that replaces it.
struct DoisPares {
  ParDeChaves antigo;
  ParDeChaves novo;
};

// Uses two folders, since in one the second call would reuse the first pair. On failure it returns
// empty pairs, so callers check that cadeia is not empty before going on.
DoisPares gerarDoisPares(const fs::path& raiz) {
  auto antigo = detalhe::ObterCertificado(raiz / "par antigo", kGeracao);
  EXPECT_TRUE(antigo) << antigo.error().Mensagem();
  auto novo = detalhe::ObterCertificado(raiz / "par novo", kGeracao + 48h);
  EXPECT_TRUE(novo) << novo.error().Mensagem();
  if (!antigo || !novo) return {};
  return {std::move(*antigo), std::move(*novo)};
}

// A crash or a failure at any file operation of a start, whether it only
// loads the pair, finishes a replacement or replaces the pair, leaves files
// from which the next start loads a working pair: the certificate agente.crt
// held before, or the one the interrupted start put there when it was due to
// make a new pair; a third one only when neither was ever usable. Every
// failure is tried, from the first operation on, until the start goes
// through without one.
TEST_F(Tls, FalhaOuQuedaEmCadaOperacaoDeixaOParAntigoOuONovo) {
  const DoisPares pares = gerarDoisPares(raiz_);
  ASSERT_FALSE(pares.antigo.cadeia.empty());
  ASSERT_FALSE(pares.novo.cadeia.empty());

  // What the folder holds before the start that gets interrupted: nothing, a good pair, or a new
  // certificate beside the old key with its own key still waiting in agente.key.novo.
  enum class Inicio { Vazio, ParAntigo, TrocaPelaMetade };
  struct Caso {
    const char* nome;
    Inicio inicio;
    // The time given to the interrupted start. In the renewal case it is 29 days before the end,
    // inside the 30 days in which a pair is replaced.
    Instante tentativa;
    bool geraPar;  // the start is due to make a new pair
  };
  const Caso casos[] = {
      {"primeira partida", Inicio::Vazio, kGeracao, true},
      {"partida que reusa o par", Inicio::ParAntigo, kGeracao + 24h, false},
      {"partida que renova o par", Inicio::ParAntigo, fimDaValidade(pares.antigo) - 29 * 24h, true},
      // Stopped between the certificate and the key: the start completes it.
      {"partida que completa uma troca", Inicio::TrocaPelaMetade, kGeracao + 24h, false},
  };
  struct Modo {
    const char* nome;
    void (*armar)(apoio::FalhasDeArquivo& falhas, int n);
    std::errc condicao;
  };
  // The first mode fails operation n alone, so the start can still act on the error; the second
  // fails everything from n on, as if the process had stopped there. Their different error codes
  // let the test check that the reported error is the injected one.
  const Modo modos[] = {
      {"falha só nessa operação",
       [](apoio::FalhasDeArquivo& f, int n) { f.FalharNaChamada(n, ENOSPC); },
       std::errc::no_space_on_device},
      {"queda nessa operação",
       [](apoio::FalhasDeArquivo& f, int n) { f.FalharDesdeAChamada(n, EIO); },
       std::errc::io_error},
  };

  for (const auto& caso : casos) {
    for (const auto& modo : modos) {
      SCOPED_TRACE(::testing::Message() << caso.nome << ", " << modo.nome);
      const fs::path dados = raiz_ / "matriz";
      const fs::path tls = dados / "tls";
      const fs::path crt = tls / "agente.crt";
      const fs::path key = tls / "agente.key";
      bool concluiu = false;
      bool viuTrocaPelaMetade = false;
      // Each n begins again from the same folder state. The loop ends at the first n beyond the
      // start's last operation, when no failure is delivered; 300 is only a bound, and the check
      // after the loop fails if it is reached.
      for (int n = 0; n < 300 && !concluiu; ++n) {
        SCOPED_TRACE(::testing::Message() << "operação " << n);
        fs::remove_all(dados);
        if (caso.inicio != Inicio::Vazio) {
          fs::create_directories(tls);
          const bool trocaPelaMetade = caso.inicio == Inicio::TrocaPelaMetade;
          // In the half-done state the certificate is already the new one while agente.key is
          // still the old one, so the two do not match.
          gravarTexto(crt,
                      trocaPelaMetade ? pares.novo.certificadoPem : pares.antigo.certificadoPem);
          gravarTexto(key, pares.antigo.chavePem);
          if (trocaPelaMetade) gravarTexto(tls / "agente.key.novo", pares.novo.chavePem);
        }
        // Empty when there is no certificate or it cannot be read, so antes and depois stand for
        // usable certificates only.
        const std::optional<std::string> antes =
            fs::exists(crt) ? certificadoNoArquivo(crt) : std::nullopt;
        const std::string crtDoInicio = fs::exists(crt) ? lerTexto(crt) : "";
        const std::string keyDoInicio = fs::exists(key) ? lerTexto(key) : "";

        apoio::FalhasDeArquivo falhas;
        modo.armar(falhas, n);
        auto tentativa = detalhe::ObterCertificado(dados, caso.tentativa, falhas);
        const bool entregue = falhas.FalhaEntregue();
        // A start may succeed although a failure was delivered, if it can do without that
        // operation. That is not yet the end of the search, so both conditions are needed.
        concluiu = tentativa && !entregue;
        if (!tentativa) {
          // With no failure delivered, an error from the start would be a real one.
          EXPECT_TRUE(entregue) << tentativa.error().Mensagem();
          EXPECT_TRUE(tentativa.error().E(modo.condicao)) << tentativa.error().Mensagem();
        }
        const std::optional<std::string> depois =
            fs::exists(crt) ? certificadoNoArquivo(crt) : std::nullopt;
        // The failed start changed the certificate. If the two files do not load together, it
        // stopped between the certificate and the key.
        if (!tentativa && depois && depois != antes) {
          viuTrocaPelaMetade = viuTrocaPelaMetade || !detalhe::carregarPar(crt, key);
        }

        // The next start, at a time when every pair here is still valid.
        auto par = detalhe::ObterCertificado(dados, kGeracao + 24h);
        // This start runs without injected failures and must always succeed, whatever the earlier
        // one left.
        ASSERT_TRUE(par) << par.error().Mensagem();
        const std::string& der = par->cadeia.at(0);
        if (!caso.geraPar) {
          // A start that was not due to make a pair must keep the certificate, wherever the
          // failure fell.
          EXPECT_TRUE(der == antes) << "um certificado novo, série " << serialDe(*par);
        } else if (antes || depois) {
          // Either the old certificate or the one the interrupted start put in place will do. When
          // neither was there, any new pair is right and this check is passed over.
          EXPECT_TRUE(der == antes || der == depois)
              << "um terceiro certificado, série " << serialDe(*par);
        }
        if (tentativa) {
          // If the interrupted start did return a pair, the next one must return the same
          // certificate.
          EXPECT_EQ(tentativa->cadeia, par->cadeia);
        }
        auto relido = detalhe::carregarPar(crt, key);
        ASSERT_TRUE(relido) << relido.error().Mensagem();
        EXPECT_EQ(relido->cadeia, par->cadeia);
        EXPECT_EQ(relido->chaveDer, par->chaveDer);
        // Neither agente.key.novo nor a temporary file may be left once a start has gone through.
        EXPECT_EQ(nomesEm(tls), (std::set<std::string>{"agente.crt", "agente.key"}));
        // What the starts wrote is owner only.
        if (lerTexto(crt) != crtDoInicio) conferirSoDoDono(crt);
        // The files set up above were written with ordinary permissions, so only a file whose
        // contents changed is checked.
        if (lerTexto(key) != keyDoInicio) conferirSoDoDono(key);
      }
      EXPECT_TRUE(concluiu);
      if (caso.geraPar) {
        // Checks the test itself: if no failure ever fell between the certificate and the key, the
        // hardest state was not tried.
        EXPECT_TRUE(viuTrocaPelaMetade) << "nenhuma falha caiu entre o certificado e a chave";
      }
    }
  }
}

// The states a crash may leave in the folder, and some that only damage
// does, each put there by hand: the next start uses the pair that works,
// finishes a replacement from agente.key.novo when that key is the
// certificate's, removes what a replacement leaves behind, and generates a
// pair only when none of the files makes one.
TEST_F(Tls, SobrasDeUmaTrocaInterrompida) {
  const DoisPares pares = gerarDoisPares(raiz_);
  ASSERT_FALSE(pares.antigo.cadeia.empty());
  ASSERT_FALSE(pares.novo.cadeia.empty());
  const std::string crtAntigo = pares.antigo.certificadoPem;
  const std::string keyAntiga = pares.antigo.chavePem;
  const std::string crtNovo = pares.novo.certificadoPem;
  const std::string keyNova = pares.novo.chavePem;
  // Half of the PEM text, as a write cut short would leave it; it does not hold a readable key.
  const std::string metadeDaKeyNova = keyNova.substr(0, keyNova.size() / 2);
  // Means that the file is not created, unlike an empty std::string, which creates an empty file.
  const std::optional<std::string> nada;

  enum class Esperado { Antigo, Novo, Gerado };
  struct Caso {
    const char* nome;
    std::optional<std::string> crt, key, keyNovo;
    bool temporariosRasgados;
    Esperado esperado;
  };
  // The certificate decides. If agente.key belongs to it, the pair is used; if not,
  // agente.key.novo is tried; if neither fits, a new pair is made. With the new certificate,
  // keyAntiga in agente.key and keyNova waiting, the result is Novo; with keyAntiga in both places
  // it is Gerado. A torn or missing certificate gives Gerado even beside two whole keys.
  const Caso casos[] = {
      {"parou antes do certificado", crtAntigo, keyAntiga, keyNova, false, Esperado::Antigo},
      {"parou entre o certificado e a chave", crtNovo, keyAntiga, keyNova, false, Esperado::Novo},
      {"primeira partida parou antes da chave", crtNovo, nada, keyNova, false, Esperado::Novo},
      {"parou antes de remover agente.key.novo", crtNovo, keyNova, keyNova, false, Esperado::Novo},
      {"temporários rasgados de escritas interrompidas", crtNovo, keyAntiga, keyNova, true,
       Esperado::Novo},
      {"temporários rasgados ao lado do par", crtAntigo, keyAntiga, nada, true, Esperado::Antigo},
      {"agente.key.novo rasgada ao lado do par", crtAntigo, keyAntiga, metadeDaKeyNova, false,
       Esperado::Antigo},
      {"agente.key.novo vazia ao lado do par", crtAntigo, keyAntiga, std::string(), false,
       Esperado::Antigo},
      {"agente.key.novo rasgada e a chave de outro par", crtNovo, keyAntiga, metadeDaKeyNova, false,
       Esperado::Gerado},
      {"agente.key.novo de outro par", crtNovo, keyAntiga, keyAntiga, false, Esperado::Gerado},
      {"certificado rasgado", crtNovo.substr(0, crtNovo.size() / 2), keyAntiga, keyNova, false,
       Esperado::Gerado},
      {"sem certificado", nada, keyAntiga, keyNova, false, Esperado::Gerado},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path dados = raiz_ / arquivo::CaminhoUtf8(caso.nome);
    const fs::path tls = dados / "tls";
    const fs::path crt = tls / "agente.crt";
    const fs::path key = tls / "agente.key";
    fs::create_directories(tls);
    // Written owner only, because the check at the end covers files that the start may have left
    // untouched.
    if (caso.crt) gravarDoDono(crt, *caso.crt);
    if (caso.key) gravarDoDono(key, *caso.key);
    if (caso.keyNovo) gravarDoDono(tls / "agente.key.novo", *caso.keyNovo);
    if (caso.temporariosRasgados) {
      // Leftovers under the temporary names, holding cut or empty contents: they must be removed
      // and their contents never used.
      gravarTexto(tls / ".agente.crt.tmp", crtNovo.substr(0, 20));
      gravarTexto(tls / ".agente.key.tmp", "");
      gravarTexto(tls / ".agente.key.novo.tmp", metadeDaKeyNova);
    }
    gravarTexto(tls / "outro.txt", "de outra pessoa");

    auto par = detalhe::ObterCertificado(dados, kGeracao + 24h);
    ASSERT_TRUE(par) << par.error().Mensagem();
    switch (caso.esperado) {
      case Esperado::Antigo:
        EXPECT_EQ(par->cadeia, pares.antigo.cadeia);
        EXPECT_EQ(par->chaveDer, pares.antigo.chaveDer);
        break;
      case Esperado::Novo:
        EXPECT_EQ(par->cadeia, pares.novo.cadeia);
        EXPECT_EQ(par->chaveDer, pares.novo.chaveDer);
        break;
      case Esperado::Gerado:
        // A generated pair shares neither certificate nor key with the two known ones, so nothing
        // from the damaged state was carried over.
        EXPECT_NE(par->cadeia, pares.antigo.cadeia);
        EXPECT_NE(par->cadeia, pares.novo.cadeia);
        EXPECT_NE(par->chaveDer, pares.antigo.chaveDer);
        EXPECT_NE(par->chaveDer, pares.novo.chaveDer);
        break;
    }
    auto relido = detalhe::carregarPar(crt, key);
    ASSERT_TRUE(relido) << relido.error().Mensagem();
    EXPECT_EQ(relido->cadeia, par->cadeia);
    EXPECT_EQ(relido->chaveDer, par->chaveDer);
    EXPECT_EQ(lerTexto(tls / "outro.txt"), "de outra pessoa");
    // Exactly the pair and the foreign file remain: the leftovers are gone, and the cleanup did
    // not touch what is not the agent's.
    EXPECT_EQ(nomesEm(tls), (std::set<std::string>{"agente.crt", "agente.key", "outro.txt"}));
    for (const auto& arquivo : {crt, key}) conferirSoDoDono(arquivo);
  }
}

// The pair a start completes from agente.key.novo is served for real: a
// client that trusts the new certificate connects, one that trusts only the
// old one does not.
TEST_F(Tls, ParCompletadoNaPartidaServeTls) {
  const DoisPares pares = gerarDoisPares(raiz_);
  ASSERT_FALSE(pares.novo.cadeia.empty());
  const fs::path tls = raiz_ / "dados" / "tls";
  fs::create_directories(tls);
  // The state between the certificate and the key: the certificate is new, agente.key is old, and
  // the matching key waits in agente.key.novo.
  gravarTexto(tls / "agente.crt", pares.novo.certificadoPem);
  gravarTexto(tls / "agente.key", pares.antigo.chavePem);
  gravarTexto(tls / "agente.key.novo", pares.novo.chavePem);

  auto par = detalhe::ObterCertificado(raiz_ / "dados", kGeracao + 24h);
  ASSERT_TRUE(par) << par.error().Mensagem();
  // The server has to sign the handshake with the key that belongs to its certificate, so "ok"
  // arriving shows that the completed pair matches in use.
  const Aperto confiaNoNovo = apertarMaos(*par, pares.novo.certificadoPem, "localhost");
  EXPECT_FALSE(confiaNoNovo.erroCliente) << confiaNoNovo.erroCliente.message();
  EXPECT_FALSE(confiaNoNovo.erroServidor) << confiaNoNovo.erroServidor.message();
  EXPECT_EQ(confiaNoNovo.resposta, "ok");

  // Both certificates carry the same names, so the name "localhost" cannot be the cause here; what
  // is refused is the trust in a certificate the client does not hold.
  const Aperto confiaNoAntigo = apertarMaos(*par, pares.antigo.certificadoPem, "localhost");
  EXPECT_TRUE(confiaNoAntigo.erroCliente);
  EXPECT_NE(confiaNoAntigo.verificacao, X509_V_OK);
}

}  // namespace
}  // namespace zunaro::tlsutil
