// The backend stand-in on Windows: the behaviours of tests/apoio/backend_falso.py
// served from threads of the test itself (no Python under Wine), over Asio's
// blocking sockets and OpenSSL. Certificates come from OpenSSL's library
// calls, one CA and three server certificates per test process.

#include <winsock2.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "sincronizacao/backend_local.hpp"

namespace zunaro::sincronizacao::teste {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// ---------------------------------------------------------------- certificates

struct Pem {
  // PEM text of a certificate and of the private key belonging to it, loaded together into the TLS
  // context.
  std::string certificado, chave;
};

// BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text is copied into the
// string before BIO_free.
std::string paraPem(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string paraPem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // The null cipher writes the key unencrypted, so loading it later needs no passphrase.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// P-256, two days of validity, random serial; signed by `emissor` (or by
// itself when null) with the given v3 extensions.
X509* novoCertificado(EVP_PKEY* chave, const char* nome, X509* emissor, EVP_PKEY* chaveEmissor,
                      const std::vector<std::pair<int, const char*>>& extensoes) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(x, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, DER needs no leading zero byte to keep the number positive: a first
  // byte of 0xFF becomes 0x7F and the serial stays within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Starting one hour in the past tolerates a verifier whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, chave);
  X509_NAME* sujeito = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(sujeito, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(nome), -1, -1, 0);
  X509_set_issuer_name(x, emissor ? X509_get_subject_name(emissor) : sujeito);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension builder takes data from these certificates: "hash" for the subject key
  // identifier digests the public key of x, so X509_set_pubkey has to come first.
  X509V3_set_ctx(&ctx, emissor ? emissor : x, x, nullptr, nullptr, 0);
  for (const auto& [nid, valor] : extensoes) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    if (e) {
      // X509_add_ext stores a copy, which is why the extension is freed here. One that could not
      // be built is skipped.
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    }
  }
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it.
  X509_sign(x, chaveEmissor ? chaveEmissor : chave, EVP_sha256());
  return x;
}

struct Certificados {
  fs::path pasta;
  std::string caDer;
  Pem confiavel, errado, proprio;
  // Stays false when generation stops early, which the constructor checks before using any
  // certificate.
  bool ok = false;
};

// Builds the set on the first call and returns the same object afterwards. call_once makes
// simultaneous first calls wait for a single generation, and the static storage keeps the
// reference valid.
const Certificados& certificados() {
  static Certificados c;
  static std::once_flag uma;
  std::call_once(uma, [] {
    const std::vector<std::pair<int, const char*>> servidor = {
        {NID_basic_constraints, "CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}};
    auto errado = servidor;
    // Relies on the subject alternative name being the last entry of the list; another extension
    // added after it would be overwritten instead.
    errado.back().second = "DNS:outro.invalid";
    EVP_PKEY* chaveCA = EVP_EC_gen("P-256");
    EVP_PKEY* chaveConfiavel = EVP_EC_gen("P-256");
    EVP_PKEY* chaveErrado = EVP_EC_gen("P-256");
    EVP_PKEY* chaveProprio = EVP_EC_gen("P-256");
    if (!chaveCA || !chaveConfiavel || !chaveErrado || !chaveProprio) return;
    X509* ca = novoCertificado(chaveCA, "Zunaro CA de teste", nullptr, nullptr,
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
    X509* confiavel = novoCertificado(chaveConfiavel, "127.0.0.1", ca, chaveCA, servidor);
    X509* x509Errado = novoCertificado(chaveErrado, "outro.invalid", ca, chaveCA, errado);
    // Self-signed but with the same names as the good certificate, so a client that trusts only
    // the CA finds fault with the chain and not with the host name.
    X509* proprio = novoCertificado(chaveProprio, "127.0.0.1", nullptr, nullptr,
                                    {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}});
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself and returns its length, hence the
    // OPENSSL_free below.
    const int n = i2d_X509(ca, &der);
    if (n > 0) c.caDer.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    c.confiavel = {paraPem(confiavel), paraPem(chaveConfiavel)};
    c.errado = {paraPem(x509Errado), paraPem(chaveErrado)};
    c.proprio = {paraPem(proprio), paraPem(chaveProprio)};
    // Process id plus a random number keep test processes running side by side from sharing a
    // folder.
    c.pasta = fs::temp_directory_path() / ("backend_ca_" + std::to_string(GetCurrentProcessId()) +
                                           "_" + std::to_string(std::random_device{}()));
    std::error_code ec;
    fs::create_directories(c.pasta, ec);
    std::ofstream(c.pasta / "ca.pem", std::ios::binary) << paraPem(ca);
    c.ok = !ec && n > 0;
    for (X509* x : {ca, confiavel, x509Errado, proprio}) X509_free(x);
    for (EVP_PKEY* k : {chaveCA, chaveConfiavel, chaveErrado, chaveProprio}) EVP_PKEY_free(k);
  });
  return c;
}

// ------------------------------------------------------------------ answers

// As Python's json.dumps writes it.
constexpr std::string_view kAceita =
    R"({"success": true, "message": "marca\u00e7\u00e3o registrada"})";
// kAceita through gzip (Python's gzip.compress with mtime 0).
constexpr unsigned char kAceitaGzip[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56, 0x2a, 0x2e, 0x4d,
    0x4e, 0x4e, 0x2d, 0x2e, 0x56, 0xb2, 0x52, 0x28, 0x29, 0x2a, 0x4d, 0xd5, 0x51, 0x50, 0xca,
    0x05, 0xf2, 0x12, 0xd3, 0x53, 0x81, 0x02, 0x4a, 0xb9, 0x89, 0x45, 0xc9, 0x89, 0x31, 0xa5,
    0x06, 0x06, 0xa9, 0xe6, 0x60, 0xd2, 0x38, 0x5f, 0xa1, 0x28, 0x35, 0x3d, 0xb3, 0xb8, 0xa4,
    0x28, 0x31, 0x25, 0x51, 0xa9, 0x16, 0x00, 0xc4, 0xac, 0x1c, 0x0c, 0x3d, 0x00, 0x00, 0x00};
// Appended to "/aceitar" in redirect targets, so the redirected request selects the accepting
// behaviour by its first path segment.
constexpr std::string_view kAlvo = "/independentes/ponto/api.php";

const char* motivo(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Codes without an entry, such as 503, still get a well-formed status line.
    default:
      return "Status";
  }
}

// Builds a whole HTTP/1.1 answer. Content-Length counts the bytes of corpo, 0 for an empty one, so
// the client knows where the answer ends while the connection stays open for another request.
std::string resposta(int status, std::string_view corpo, std::string_view tipo = "application/json",
                     std::vector<std::pair<std::string, std::string>> extras = {}) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " " + motivo(status) + "\r\n";
  s += "Content-Type: " + std::string(tipo) + "\r\n";
  for (const auto& [n, v] : extras) s += n + ": " + v + "\r\n";
  s += "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n";
  s.append(corpo);
  return s;
}

// Changes ASCII letters only and ignores the locale; other bytes pass untouched.
std::string minusculas(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// One connection's stream, plain or TLS.
class Canal {
 public:
  // Exactly one of tls_ and puro_ gets filled, and the other methods choose their path by testing
  // tls_.
  Canal(tcp::socket s, ssl::context* ctx) {
    if (ctx) {
      tls_.emplace(std::move(s), *ctx);
    } else {
      puro_.emplace(std::move(s));
    }
  }
  tcp::socket& socket() { return tls_ ? tls_->next_layer() : *puro_; }
  // A plain connection has nothing to negotiate and succeeds at once; on TLS this blocks until the
  // handshake ends or fails.
  bool apertoDeMaos() {
    if (!tls_) return true;
    boost::system::error_code ec;
    tls_->handshake(ssl::stream_base::server, ec);
    return !ec;
  }
  // Bytes already decrypted and waiting in the TLS engine.
  bool temPendente() { return tls_ && SSL_pending(tls_->native_handle()) > 0; }
  // Returns as soon as some bytes are available, possibly fewer than n, so callers loop until they
  // have enough.
  std::size_t ler(char* dados, std::size_t n, boost::system::error_code& ec) {
    return tls_ ? tls_->read_some(net::buffer(dados, n), ec)
                : puro_->read_some(net::buffer(dados, n), ec);
  }
  // net::write repeats until all bytes are sent or an error occurs, so true means none was left
  // over.
  bool escrever(std::string_view bytes) {
    boost::system::error_code ec;
    if (tls_) {
      net::write(*tls_, net::buffer(bytes), ec);
    } else {
      net::write(*puro_, net::buffer(bytes), ec);
    }
    return !ec;
  }

 private:
  std::optional<ssl::stream<tcp::socket>> tls_;
  std::optional<tcp::socket> puro_;
};

}  // namespace

// State shared by the accepting thread, one thread per connection and the owning object. The
// sockets are used with blocking calls, so nobody runs io.
struct BackendLocal::Estado {
  net::io_context io;
  // Declared after io because it is built on it and must be destroyed before it.
  tcp::acceptor aceitador{io};
  std::optional<ssl::context> tls;
  std::thread aceitando;

  std::mutex mutex;  // guards what follows
  std::condition_variable parou;
  bool parar = false;
  // Behaviours handed out one per request to the path "/roteiro"; the last one stays and repeats.
  std::vector<std::string> roteiro;
  std::vector<Requisicao> recebidas;
  std::vector<std::thread> conexoes;
  // Native handles of the live connections, kept so the destructor can shut them down while their
  // threads own the sockets.
  std::vector<SOCKET> abertas;

  void aceitar();
  void servir(std::unique_ptr<Canal> canal);
  // Reads from the connection, waking every 100 ms to see whether the
  // backend is stopping: under Wine, a read blocked in another thread does
  // not wake when its socket is shut down.
  std::size_t ler(Canal& canal, char* dados, std::size_t n, boost::system::error_code& ec);
  // False when the connection must end.
  bool executar(Canal& canal, const Requisicao& q, const std::string& comportamento);
  // Called before the socket is closed. Since the destructor walks the list under the same mutex,
  // it cannot shut down a handle the system has already given to another socket.
  void soltar(SOCKET s) {
    std::lock_guard t(mutex);
    std::erase(abertas, s);
  }
};

void BackendLocal::Estado::aceitar() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket s(io);
    aceitador.accept(s, ec);
    // Held from the stop check until the connection is registered: either this thread sees parar
    // and leaves, or the destructor finds the socket in abertas and its thread in conexoes.
    std::lock_guard t(mutex);
    if (parar) return;
    if (ec) continue;
    abertas.push_back(s.native_handle());
    auto canal = std::make_unique<Canal>(std::move(s), tls ? &*tls : nullptr);
    conexoes.emplace_back([this, c = std::move(canal)]() mutable { servir(std::move(c)); });
  }
}

std::size_t BackendLocal::Estado::ler(Canal& canal, char* dados, std::size_t n,
                                      boost::system::error_code& ec) {
  // Bytes already decrypted have left the socket, so polling for them could wait forever; they are
  // read directly.
  while (!canal.temPendente()) {
    {
      std::lock_guard t(mutex);
      if (parar) {
        ec = net::error::operation_aborted;
        return 0;
      }
    }
    WSAPOLLFD pf{canal.socket().native_handle(), POLLRDNORM, 0};
    // Zero means 100 ms passed without data, and the loop checks parar again. A positive result
    // may also signal a hang-up, which the read below then reports through ec.
    const int r = ::WSAPoll(&pf, 1, 100);
    if (r < 0) {
      ec = net::error::broken_pipe;
      return 0;
    }
    if (r > 0) break;
  }
  return canal.ler(dados, n, ec);
}

// Runs one connection from handshake to close: reads a request, picks the behaviour from its path,
// records it and answers, and repeats while the connection may stay open.
void BackendLocal::Estado::servir(std::unique_ptr<Canal> canal) {
  const SOCKET nativo = canal->socket().native_handle();
  // Outlives each request: bytes received beyond the current body are the beginning of the next
  // request.
  std::string pendente;
  char bloco[16384];
  bool seguir = canal->apertoDeMaos();
  while (seguir) {
    boost::system::error_code ec;
    std::size_t fimCab;
    // The header block may arrive in several reads, so the search is repeated over all the bytes
    // gathered. An error or end of stream leaves fimCab at npos and ends the connection.
    while ((fimCab = pendente.find("\r\n\r\n")) == std::string::npos) {
      const std::size_t n = ler(*canal, bloco, sizeof bloco, ec);
      if (ec) break;
      pendente.append(bloco, n);
    }
    if (fimCab == std::string::npos) break;
    Requisicao q;
    const std::string cab = pendente.substr(0, fimCab);
    pendente.erase(0, fimCab + 4);
    std::size_t linha = cab.find("\r\n");
    const std::string primeira = cab.substr(0, linha);
    // The first and last spaces delimit the path: in "POST /a HTTP/1.1" they sit at 4 and 7,
    // giving "POST" and "/a". A line with fewer than two spaces ends the connection.
    const auto e1 = primeira.find(' '), e2 = primeira.rfind(' ');
    if (e1 == std::string::npos || e2 == e1) break;
    q.metodo = primeira.substr(0, e1);
    q.caminho = primeira.substr(e1 + 1, e2 - e1 - 1);
    while (linha != std::string::npos) {
      // linha is the position of the line break before the field, so the field starts two bytes
      // later; npos marks the last field, which runs to the end of cab.
      const std::size_t ini = linha + 2;
      linha = cab.find("\r\n", ini);
      const std::string campo =
          cab.substr(ini, linha == std::string::npos ? std::string::npos : linha - ini);
      const auto dp = campo.find(':');
      if (dp == std::string::npos) continue;
      std::string valor = campo.substr(dp + 1);
      while (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
      // Names are stored in lower case because Cabecalho compares exactly.
      q.cabecalhos.emplace_back(minusculas(campo.substr(0, dp)), valor);
    }
    // A missing header yields an empty string, which strtoul turns into 0: no body is expected.
    const std::size_t tamanho = std::strtoul(q.Cabecalho("content-length").c_str(), nullptr, 10);
    while (pendente.size() < tamanho) {
      const std::size_t n = ler(*canal, bloco, sizeof bloco, ec);
      if (ec) break;
      pendente.append(bloco, n);
    }
    if (pendente.size() < tamanho) break;
    q.corpo = pendente.substr(0, tamanho);
    pendente.erase(0, tamanho);

    std::string comportamento;
    if (q.caminho.starts_with("/")) {
      // For "/aceitar/independentes/ponto/api.php" the second slash is at 8, so 7 characters from
      // position 1 give "aceitar". Without a second slash the count is huge and substr stops at
      // the end of the path.
      comportamento = q.caminho.substr(1, q.caminho.find('/', 1) - 1);
    }
    {
      std::lock_guard t(mutex);
      if (comportamento == "roteiro") {
        // With "html500,aceitar" the first request gets html500 and every later one aceitar. The
        // constructor always stores at least one entry, so front() is valid.
        comportamento = roteiro.front();
        if (roteiro.size() > 1) roteiro.erase(roteiro.begin());
      }
      // Recorded before the answer goes out, so a client that has its answer will find the request
      // in Recebidas.
      recebidas.push_back(q);
    }
    seguir = executar(*canal, q, comportamento) && minusculas(q.Cabecalho("connection")) != "close";
  }
  soltar(nativo);
  boost::system::error_code ec;
  canal->socket().shutdown(tcp::socket::shutdown_both, ec);
  canal->socket().close(ec);
}

// Answers one request according to c. True keeps the connection usable for another request; false
// comes from a failed write, a stop, or a behaviour that hangs up.
bool BackendLocal::Estado::executar(Canal& canal, const Requisicao& q, const std::string& c) {
  if (c == "aceitar") return canal.escrever(resposta(200, kAceita));
  if (c == "rejeitar") {
    return canal.escrever(resposta(400, R"({"success": false, "message": "PIN inv\u00e1lido"})"));
  }
  if (c == "sem-success") {
    return canal.escrever(resposta(200, R"({"Message": "matr\u00edcula desconhecida"})"));
  }
  // Here success is a JSON string and not a boolean, to exercise the client's type handling.
  if (c == "success-texto") {
    return canal.escrever(resposta(200, R"({"success": "true", "message": "ok"})"));
  }
  if (c == "nulo") return canal.escrever(resposta(200, "null"));
  if (c == "vazio") return canal.escrever(resposta(200, ""));
  // Valid JSON with an upper-case key, followed by HTML and labelled as HTML.
  if (c == "com-sobra") {
    return canal.escrever(resposta(200, R"({"SUCCESS": true} <html>depois</html>)", "text/html"));
  }
  if (c == "html500") {
    return canal.escrever(
        resposta(500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html"));
  }
  if (c == "gzip") {
    // As a web server does: compressed only for a client that asks for it.
    if (q.Cabecalho("accept-encoding").find("gzip") == std::string::npos) {
      return canal.escrever(resposta(200, kAceita));
    }
    // The length is given explicitly because the compressed bytes include zeros, which would cut a
    // view built from a C string.
    return canal.escrever(resposta(
        200, std::string_view(reinterpret_cast<const char*>(kAceitaGzip), sizeof kAceitaGzip),
        "application/json", {{"Content-Encoding", "gzip"}}));
  }
  // Eight characters are "redir" plus three digits: "redir307" gives 307 from position 5. The
  // length test leaves the longer redir- names to the branches below.
  if (c.starts_with("redir") && c.size() == 8) {  // redir301 ... redir308
    const int status = std::atoi(c.c_str() + 5);
    return canal.escrever(
        resposta(status, "", "text/plain", {{"Location", "/aceitar" + std::string(kAlvo)}}));
  }
  // "status-503" has ten characters; the digits from position 7 give both the status code and the
  // text "resposta 503".
  if (c.starts_with("status-") && c.size() == 10) {  // status-503: that code, a JSON refusal
    const int status = std::atoi(c.c_str() + 7);
    return canal.escrever(
        resposta(status, R"({"success": false, "message": "resposta )" + c.substr(7) + R"("})"));
  }
  // The prefix has eleven characters, so "redir-http-8080" redirects to port 8080.
  if (c.starts_with("redir-http-")) {  // to plain HTTP on 127.0.0.1 at the port that follows
    return canal.escrever(resposta(
        302, "", "text/plain",
        {{"Location", "http://127.0.0.1:" + c.substr(11) + "/aceitar" + std::string(kAlvo)}}));
  }
  // Location repeats the request's own path, so a client following "/redir-ciclo" meets the same
  // redirect each time.
  if (c == "redir-ciclo") {
    return canal.escrever(resposta(302, "", "text/plain", {{"Location", q.caminho}}));
  }
  if (c == "redir-arquivo") {
    return canal.escrever(resposta(302, "", "text/plain", {{"Location", "file:///C:/windows"}}));
  }
  if (c == "lento") {
    std::unique_lock t(mutex);
    // The wait releases the mutex, so other connections go on meanwhile. A stop ends it early
    // without an answer; otherwise the acceptance goes out after 20 seconds.
    if (parou.wait_for(t, std::chrono::seconds(20), [this] { return parar; })) return false;
    // Released before writing, so a slow client does not hold up threads that need the mutex.
    t.unlock();
    canal.escrever(resposta(200, kAceita));
    return true;
  }
  if (c == "derrubar") return false;  // closed without a byte of answer
  return canal.escrever(resposta(404, "comportamento desconhecido", "text/plain"));
}

// Expects the name in lower case, as servir stores it. The first of repeated headers wins, and an
// absent one gives an empty string.
std::string Requisicao::Cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (n == nome) return v;
  }
  return {};
}

// The first use, here or in CADer or a TLS constructor, generates the certificates and writes the
// file.
std::string BackendLocal::ArquivoCA() {
  return (certificados().pasta / "ca.pem").string();
}

std::string BackendLocal::CADer() {
  return certificados().caDer;
}

// Splits the script, loads the certificate if TLS is wanted, then opens the port. A failing step
// returns before the accepting thread starts, which the destructor recognises by joinable().
BackendLocal::BackendLocal(Tls tls, std::string roteiro)
    : estado_(std::make_unique<Estado>()), tls_(tls != Tls::Nenhum) {
  Estado& e = *estado_;
  // "a,b" gives "a" and then, with no further comma, "b". An empty script still yields one empty
  // entry.
  for (std::size_t ini = 0;;) {
    const auto fim = roteiro.find(',', ini);
    e.roteiro.push_back(roteiro.substr(ini, fim == std::string::npos ? fim : fim - ini));
    if (fim == std::string::npos) break;
    ini = fim + 1;
  }
  if (tls_) {
    const auto& c = certificados();
    if (!c.ok) return;
    const Pem& par = tls == Tls::Confiavel    ? c.confiavel
                     : tls == Tls::NomeErrado ? c.errado
                                              : c.proprio;
    e.tls.emplace(ssl::context::tls_server);
    boost::system::error_code ec;
    e.tls->use_certificate_chain(net::buffer(par.certificado), ec);
    if (!ec) e.tls->use_private_key(net::buffer(par.chave), ssl::context::pem, ec);
    if (ec) return;
  }
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, so several backends can run at once; the loopback
  // address keeps it reachable from this machine only.
  const tcp::endpoint ponto(net::ip::address_v4::loopback(), 0);
  e.aceitador.open(ponto.protocol(), ec);
  if (!ec) e.aceitador.bind(ponto, ec);
  if (!ec) e.aceitador.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return;
  // The chosen port is known only after the bind, so it is read back here.
  porta_ = e.aceitador.local_endpoint(ec).port();
  if (ec) {
    porta_ = 0;
    return;
  }
  // Started last because the thread uses the acceptor and the TLS context without a lock; both
  // must be complete by now.
  e.aceitando = std::thread([&e] { e.aceitar(); });
}

// Stops in a fixed order: sets parar, wakes the waiting threads, joins the accepting thread, then
// the connections. Only then may estado_, which they all use, be destroyed.
BackendLocal::~BackendLocal() {
  Estado& e = *estado_;
  if (e.aceitando.joinable()) {
    {
      std::lock_guard t(e.mutex);
      e.parar = true;
      // Connections see the stop within 100 ms (Estado::ler); shutting
      // them down also ends a TLS handshake in progress on Windows.
      for (SOCKET s : e.abertas) ::shutdown(s, SD_BOTH);
    }
    e.parou.notify_all();
    // A blocking accept wakes up for a connection; it then sees the stop.
    boost::system::error_code ec;
    tcp::socket despertar(e.io);
    despertar.connect(tcp::endpoint(net::ip::address_v4::loopback(), porta_), ec);
    // Joined before the connections are collected, because only this thread adds to conexoes.
    e.aceitando.join();
    std::vector<std::thread> conexoes;
    {
      std::lock_guard t(e.mutex);
      // Moved out under the lock and joined without it: connection threads take the same mutex in
      // ler and soltar, so joining while holding it would deadlock.
      conexoes = std::move(e.conexoes);
    }
    for (auto& t : conexoes) t.join();
  }
}

// The behaviour becomes the first path segment, the part servir reads to choose the answer. No
// slash follows it, so a caller can append a path.
std::string BackendLocal::URL(std::string_view comportamento) const {
  return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(porta_) +
         "/" + std::string(comportamento);
}

std::vector<Requisicao> BackendLocal::Recebidas() const {
  // Returns a copy made under the lock, since connection threads may be adding requests at the
  // same moment.
  std::lock_guard t(estado_->mutex);
  return estado_->recebidas;
}

}  // namespace zunaro::sincronizacao::teste
