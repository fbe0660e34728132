/*
 * Drives one HTTP/2 connection from the calling thread, with no thread of its own. Pedir and
 * Resetar only queue frames in the nghttp2 session; Rodar writes them through TLS, reads the
 * replies and feeds them back. The session then calls Chamadas, which fills the per-stream records
 * that Fluxo and Esperar read. Nothing moves between calls to Rodar, so a test must run it to send
 * as well as to receive.
 */
#include "cliente_h2.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "apoio/soquete.hpp"

namespace zunaro::teste {

// Exact match, so `nome` must be in lower case; of repeated fields the first wins.
std::optional<std::string> FluxoCliente::Cabecalho(const std::string& nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (n == nome) return v;
  }
  return std::nullopt;
}

// nghttp2 hands back as `u` the pointer given at session creation. A nonzero return from the
// receiving callbacks would make the session fail.
struct ClienteH2::Chamadas {
  static ClienteH2& c(void* u) { return *static_cast<ClienteH2*>(u); }

  static int cabecalho(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n,
                       std::size_t tn, const std::uint8_t* v, std::size_t tv, std::uint8_t,
                       void* u) {
    auto& fl = c(u).fluxos_[f->hd.stream_id];
    std::string nome(reinterpret_cast<const char*>(n), tn);
    std::string valor(reinterpret_cast<const char*>(v), tv);
    if (nome == ":status") {
      fl.status = std::stoi(valor);
    } else {
      fl.cabecalhos.emplace_back(std::move(nome), std::move(valor));
    }
    return 0;
  }
  static int dados(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d,
                   std::size_t n, void* u) {
    c(u).fluxos_[id].corpo.append(reinterpret_cast<const char*>(d), n);
    return 0;
  }
  // Runs for resets from either side too, once our own RST_STREAM has been sent, so Esperar also
  // works after Resetar.
  static int fechar(nghttp2_session*, std::int32_t id, std::uint32_t codigo, void* u) {
    auto& fl = c(u).fluxos_[id];
    fl.fechado = true;
    fl.codigo = codigo;
    return 0;
  }
  static int quadro(nghttp2_session*, const nghttp2_frame* f, void* u) {
    if (f->hd.type == NGHTTP2_GOAWAY) c(u).goaway_ = true;
    return 0;
  }
  static ssize_t lerCorpo(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t n,
                          std::uint32_t* flags, nghttp2_data_source* fonte, void* u) {
    auto& [corpo, enviado] = c(u).corpos_[id];
    // A body of 20000 bytes with n = 16384 goes out as 16384, then 3616 with EOF; an empty one
    // gives 0 and EOF at once.
    std::size_t k = std::min(n, corpo.size() - enviado);
    std::memcpy(buf, corpo.data() + enviado, k);
    enviado += k;
    if (enviado == corpo.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // A non-null source pointer is just Pedir's mark for `fimDoCorpo` false.
      if (fonte->ptr != nullptr) *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
    }
    return static_cast<ssize_t>(k);
  }
};

std::unique_ptr<ClienteH2> ClienteH2::Conectar(std::uint16_t porta, bool semLimite) {
  std::unique_ptr<ClienteH2> c(new ClienteH2());
  c->fd_ = apoio::Conectar("127.0.0.1", porta);
  if (c->fd_ == apoio::kSemSoquete) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Stored at once, so that the destructor frees it on every early return below.
  c->ctx_ = ctx;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(ctx);
  c->ssl_ = ssl;
  // ALPN wire format: a length byte, then the name.
  static const unsigned char alpn[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl, alpn, sizeof alpn);
  SSL_set_fd(ssl, apoio::ParaOpenSSL(c->fd_));
  if (SSL_connect(ssl) != 1) return nullptr;
  const unsigned char* p = nullptr;
  unsigned n = 0;
  SSL_get0_alpn_selected(ssl, &p, &n);
  if (n != 2 || std::memcmp(p, "h2", 2) != 0) return nullptr;

  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_header_callback(cb, Chamadas::cabecalho);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, Chamadas::dados);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, Chamadas::fechar);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, Chamadas::quadro);
  nghttp2_option* op = nullptr;
  nghttp2_option_new(&op);
  // Holds only until the server's SETTINGS arrive and replace it: the excess requests must be
  // queued before the first Rodar, which sends them all before it reads.
  if (semLimite) nghttp2_option_set_peer_max_concurrent_streams(op, 100000);
  // Tests send header lists beyond what a polite client would.
  nghttp2_option_set_max_send_header_block_length(op, 1 << 20);
  nghttp2_session_client_new2(&c->sessao_, cb, c.get(), op);
  nghttp2_option_del(op);
  nghttp2_session_callbacks_del(cb);
  // Only queued; it leaves with the preface on the first Rodar.
  nghttp2_submit_settings(c->sessao_, NGHTTP2_FLAG_NONE, nullptr, 0);
  return c;
}

ClienteH2::~ClienteH2() {
  if (sessao_) nghttp2_session_del(sessao_);
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  // SSL_set_fd leaves the socket ours to close, after the SSL that uses it is gone.
  apoio::Fechar(fd_);
}

std::uint32_t ClienteH2::MaxFluxosDoServidor() const {
  return nghttp2_session_get_remote_settings(sessao_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

std::int32_t ClienteH2::Pedir(const std::string& metodo, const std::string& caminho, Campos extras,
                              std::optional<std::string> corpo, bool fimDoCorpo) {
  Campos campos = {
      {":method", metodo}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", caminho}};
  // Pseudo-header fields must come before regular ones, so extras go last.
  for (auto& e : extras) campos.push_back(std::move(e));
  // Points into `campos`, which must not grow from here on; nghttp2 copies the fields on submit.
  std::vector<nghttp2_nv> nv;
  for (auto& [n, v] : campos) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                  reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                  NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provedor{};
  provedor.source.ptr = fimDoCorpo ? nullptr : this;
  provedor.read_callback = Chamadas::lerCorpo;
  std::int32_t id = nghttp2_submit_request(sessao_, nullptr, nv.data(), nv.size(),
                                           corpo ? &provedor : nullptr, nullptr);
  // In time, since the body is read only when frames are sent. A negative id is an nghttp2 error.
  if (id > 0 && corpo) corpos_[id] = {*corpo, 0};
  if (id > 0) fluxos_[id];
  return id;
}

void ClienteH2::Resetar(std::int32_t id) {
  nghttp2_submit_rst_stream(sessao_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

void ClienteH2::Derrubar() {
  if (fd_ != apoio::kSemSoquete) apoio::Desligar(fd_);
  fechada_ = true;
}

bool ClienteH2::enviarPendente() {
  auto* ssl = static_cast<SSL*>(ssl_);
  for (;;) {
    const std::uint8_t* p = nullptr;
    auto n = nghttp2_session_mem_send(sessao_, &p);
    if (n < 0) return false;
    if (n == 0) return true;
    // `p` is valid only until the next mem_send, so it is written first.
    if (SSL_write(ssl, p, static_cast<int>(n)) <= 0) return false;
  }
}

bool ClienteH2::Rodar(const std::function<bool()>& pronto, std::chrono::milliseconds limite) {
  auto* ssl = static_cast<SSL*>(ssl_);
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (!pronto()) {
    if (fechada_) return false;
    if (!enviarPendente()) {
      fechada_ = true;
      return pronto();
    }
    // Bytes already decrypted inside OpenSSL do not make the socket readable; waiting on it could
    // stall.
    if (SSL_pending(ssl) == 0) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
          fim - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return false;
      int r =
          apoio::AguardarLeitura(fd_, static_cast<int>(std::min<std::int64_t>(resta.count(), 200)));
      if (r == 0) continue;
    }
    char buf[16384];
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      fechada_ = true;
      // Asked again because `pronto` may be waiting for Fechada().
      return pronto();
    }
    if (nghttp2_session_mem_recv(sessao_, reinterpret_cast<std::uint8_t*>(buf),
                                 static_cast<std::size_t>(n)) < 0) {
      fechada_ = true;
      return pronto();
    }
  }
  // Reached even if `pronto` held from the start, so an always-true condition just flushes the
  // queue.
  enviarPendente();
  return true;
}

bool ClienteH2::Esperar(std::int32_t id, std::chrono::milliseconds limite) {
  return Rodar([&] { return fluxos_[id].fechado; }, limite);
}

}  // namespace zunaro::teste
