/*
 * Opens a plain or TLS connection to the server under test, sends raw request bytes and parses the
 * answers. Bytes read past one answer stay in pendente_, so the next Ler on that connection starts
 * with them. Pedir chains Abrir, MontarPedido, Enviar and Ler for a single exchange; tests that
 * need odd bytes or several requests call the steps themselves. Failures come back as nullptr,
 * nullopt or false, except for an unknown cipher list, which aborts the test program.
 */
#include "cliente.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apoio/soquete.hpp"
#include "erro/ascii.hpp"

namespace zunaro::server::teste {

namespace {

bool mesmoNome(std::string_view a, std::string_view b) {
  return ascii::IguaisSemCaixa(a, b);
}

// OpenSSL writes to its socket with write(2): a server that closed the
// connection (one past its bound) would end the test with SIGPIPE instead
// of failing that write.
void semSigpipe() {
#ifdef SIGPIPE
  // A static local, so the handler is set once per process however many connections are opened.
  static const bool ignorado = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignorado;
#endif
}

}  // namespace

// Header names compare without regard to case, and the first match wins when a name is repeated.
std::optional<std::string> RespostaHTTP::Cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (mesmoNome(n, nome)) return v;
  }
  return std::nullopt;
}

std::unique_ptr<Conexao> Conexao::Abrir(std::uint16_t porta, bool tls, OpcoesTLS opcoes,
                                        const char* ip) {
  semSigpipe();
  std::unique_ptr<Conexao> c(new Conexao());
  c->fd_ = apoio::Conectar(ip, porta);
  if (c->fd_ == apoio::kSemSoquete) return nullptr;
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // ctx_ and ssl_ are stored as soon as they exist, so a failed handshake below frees both
    // through the destructor.
    c->ctx_ = ctx;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Minimum and maximum get the same value, so the client offers exactly that version. Level 0
    // lets OpenSSL offer old versions such as TLS 1.1, which leaves the refusal to the server.
    if (opcoes.versaoMaxima != 0) {
      SSL_CTX_set_min_proto_version(ctx, opcoes.versaoMaxima);
      SSL_CTX_set_max_proto_version(ctx, opcoes.versaoMaxima);
      SSL_CTX_set_security_level(ctx, 0);
    }
    // This list governs TLS 1.2 and below; the TLS 1.3 suites are set elsewhere in OpenSSL and
    // stay as they are.
    if (!opcoes.cifras.empty() && SSL_CTX_set_cipher_list(ctx, opcoes.cifras.c_str()) != 1) {
      // A list this OpenSSL does not know would look like a refused handshake.
      std::fprintf(stderr, "cliente: cifras desconhecidas: %s\n", opcoes.cifras.c_str());
      std::abort();
    }
    SSL* ssl = SSL_new(ctx);
    c->ssl_ = ssl;
    if (!opcoes.alpn.empty()) {
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(opcoes.alpn.data()),
                          static_cast<unsigned>(opcoes.alpn.size()));
    }
    SSL_set_fd(ssl, apoio::ParaOpenSSL(c->fd_));
    if (SSL_connect(ssl) != 1) return nullptr;
  }
  return c;
}

// SSL_set_fd leaves the socket with its caller, so SSL_free does not close it and Fechar must. No
// SSL_shutdown is sent: the server sees the TCP connection end.
Conexao::~Conexao() {
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  apoio::Fechar(fd_);
}

// Empty on a plain connection and when no protocol was agreed. OpenSSL's pointer has no
// terminating zero, hence the explicit length.
std::string Conexao::AlpnNegociado() const {
  const unsigned char* p = nullptr;
  unsigned n = 0;
  if (ssl_) SSL_get0_alpn_selected(static_cast<SSL*>(ssl_), &p, &n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::string Conexao::CifraNegociada() const {
  const char* nome = ssl_ ? SSL_get_cipher_name(static_cast<SSL*>(ssl_)) : nullptr;
  return nome ? nome : "";
}

// Loops because a send may take only part of the bytes. After false, some of them may already have
// left.
bool Conexao::Enviar(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data(), static_cast<int>(bytes.size()))
                  : apoio::Enviar(fd_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long Conexao::receber(char* dados, std::size_t n) {
  if (ssl_) return SSL_read(static_cast<SSL*>(ssl_), dados, static_cast<int>(n));
  return apoio::Receber(fd_, dados, n);
}

std::optional<RespostaHTTP> Conexao::Ler(bool semCorpo) {
  char bloco[16384];
  std::string& b = pendente_;
  std::size_t fimCab;
  // Searches the whole buffer again after each read, so a blank line split between two reads is
  // still found.
  while ((fimCab = b.find("\r\n\r\n")) == std::string::npos) {
    long n = receber(bloco, sizeof bloco);
    if (n <= 0) return std::nullopt;
    b.append(bloco, static_cast<std::size_t>(n));
  }
  RespostaHTTP r;
  std::string cab = b.substr(0, fimCab);
  b.erase(0, fimCab + 4);
  std::size_t linha = cab.find("\r\n");
  std::string primeira = cab.substr(0, linha);
  if (primeira.size() < 12) return std::nullopt;
  // In "HTTP/1.1 200" the version and the space take 9 characters, so the code starts at index 9
  // and the shortest valid line has 12.
  r.status = std::atoi(primeira.c_str() + 9);
  while (linha != std::string::npos) {
    std::size_t ini = linha + 2;
    // cab was cut before the blank line, so its last field has no line break: npos here means this
    // field runs to the end and the loop then stops.
    linha = cab.find("\r\n", ini);
    std::string campo =
        cab.substr(ini, linha == std::string::npos ? std::string::npos : linha - ini);
    auto dp = campo.find(':');
    if (dp == std::string::npos) continue;
    std::string valor = campo.substr(dp + 1);
    while (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
    r.cabecalhos.emplace_back(campo.substr(0, dp), valor);
  }
  // These answers have no body even when they carry a Content-Length; reading on would wait for
  // bytes that never come.
  if (semCorpo || r.status == 204 || r.status == 304) return r;
  if (auto cl = r.Cabecalho("Content-Length")) {
    std::size_t total = std::strtoul(cl->c_str(), nullptr, 10);
    while (b.size() < total) {
      long n = receber(bloco, sizeof bloco);
      if (n <= 0) return std::nullopt;
      b.append(bloco, static_cast<std::size_t>(n));
    }
    // Takes exactly the announced length. With 5 announced and 8 buffered, the last 3 stay for the
    // next Ler.
    r.corpo = b.substr(0, total);
    b.erase(0, total);
    return r;
  }
  // Without a length, the end of the connection marks the end of the body.
  for (;;) {
    long n = receber(bloco, sizeof bloco);
    if (n <= 0) break;
    b.append(bloco, static_cast<std::size_t>(n));
  }
  r.corpo = std::move(b);
  // A moved-from string has unspecified content, so it is emptied before the next use.
  b.clear();
  return r;
}

bool Conexao::FechadaEm(int ms) {
  apoio::PrazoDeLeitura(fd_, ms);
  char bloco[4096];
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < fim) {
    long n = receber(bloco, sizeof bloco);
    if (n == 0) return true;
    // A read that ran out of time means the connection is still open; another error, such as a
    // reset, counts as closed.
    if (n < 0) {
      if (apoio::PrazoEsgotou()) return false;
      return true;
    }
  }
  return false;
}

std::string MontarPedido(std::uint16_t porta, std::string_view metodo, std::string_view alvo,
                         const std::vector<std::pair<std::string, std::string>>& cabecalhos,
                         std::string_view corpo, bool fechar) {
  std::string s;
  s.append(metodo).append(" ").append(alvo).append(" HTTP/1.1\r\n");
  bool temHost = false;
  // A Host given by the test replaces the default one, which lets a test send a foreign host.
  for (const auto& [n, v] : cabecalhos) temHost = temHost || mesmoNome(n, "Host");
  if (!temHost) s += "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n";
  for (const auto& [n, v] : cabecalhos) s += n + ": " + v + "\r\n";
  if (!corpo.empty() || metodo == "POST")
    s += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  if (fechar) s += "Connection: close\r\n";
  s += "\r\n";
  s.append(corpo);
  return s;
}

// Asks for the connection to be closed, so that Ler also ends when the answer has no
// Content-Length. A failed connection, send or read all give nullopt.
std::optional<RespostaHTTP> Pedir(std::uint16_t porta, bool tls, std::string_view metodo,
                                  std::string_view alvo,
                                  std::vector<std::pair<std::string, std::string>> cabecalhos,
                                  std::string_view corpo) {
  auto c = Conexao::Abrir(porta, tls);
  if (!c) return std::nullopt;
  if (!c->Enviar(MontarPedido(porta, metodo, alvo, cabecalhos, corpo, true))) return std::nullopt;
  return c->Ler(metodo == "HEAD");
}

}  // namespace zunaro::server::teste
