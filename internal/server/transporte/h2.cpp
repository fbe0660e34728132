/*
 * Turns nghttp2's callbacks into whole requests, and handler answers into frames, with one Fluxo
 * per stream holding the state in between. Receber runs the session over the input, the callbacks
 * gather headers and body, and despachar gives the request to aoPedir_ at most once per stream.
 * Responder, or responderDireto for answers made here, ends in submeter, which queues the answer;
 * Produzir later pulls it out through lerCorpo. Entry points that take a time store it in agora_
 * first, because callbacks read that instead of a clock. A session error sets fatal_, which makes
 * Terminada true.
 */
#include "server/transporte/h2.hpp"

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "erro/ascii.hpp"
#include "server/transporte/roteador.hpp"

namespace zunaro::server::detalhe {

// Lives in fluxos_ from the request's HEADERS until fecharFluxo. Its flags are separate because
// the two directions end independently: an answer may be sent while the client is still uploading,
// and fimRecebido then stays false.
struct ConexaoH2::Fluxo {
  std::int32_t id = 0;
  Requisicao req;
  std::string autoridade;
  std::size_t tamanhoCabecalhos = 0;
  bool cabecalhosGrandes = false;
  bool cabecalhosProntos = false;
  bool pedidoCompleto = false;  // the whole request is in (or will not be read)
  bool fimRecebido = false;     // the client's side of the stream has ended
  bool despachado = false;      // handed to the handler (or answered by us)
  bool noHandler = false;       // handed to the handler, which has not answered yet
  // Kept apart from req because despachar moves req away before submeter needs to know that no
  // body may follow.
  bool head = false;
  // A reset has been queued by us; deadlines are no longer checked and a late answer is dropped,
  // but the stream stays here until nghttp2 closes it.
  bool resetado = false;
  bool respondido = false;
  Relogio::time_point abertura{};
  // Set while the answer is being sent.
  std::optional<Relogio::time_point> prazoEscrita;
  // Owned by the stream because lerCorpo reads it piece by piece long after submeter has returned;
  // enviado is how far it has got.
  std::string corpoResposta;
  std::size_t enviado = 0;
  std::shared_ptr<contexto::Contexto> ctx;
  // Handle of the callback registered on raiz_; meaningful only while ctx is set and raiz_ is not
  // null.
  std::uint64_t tokenRaiz = 0;
};

namespace {

// Fields that describe an HTTP/1.1 connection and have no meaning (and are
// forbidden) in HTTP/2.
bool especificoDeConexao(std::string_view nome) {
  // Compared without regard to case, so a handler's "Connection" is caught before submeter lowers
  // it. "content-length" is in the list because submeter writes its own from the actual body, and
  // two could disagree.
  for (std::string_view n : {"connection", "keep-alive", "proxy-connection", "transfer-encoding",
                             "upgrade", "content-length"}) {
    if (mesmoNome(nome, n)) return true;
  }
  return false;
}

// Header list size as HTTP/2 counts it: name, value and 32 bytes per field.
constexpr std::size_t kCustoCampo = 32;

}  // namespace

// The nghttp2 callbacks, as friends of the connection.
struct ChamadasH2 {
  // The user pointer is the ConexaoH2 that Nova gave the session, so the object must keep its
  // address for as long as the session lives.
  static ConexaoH2& c(void* u) { return *static_cast<ConexaoH2*>(u); }

  static int aoComecarCabecalhos(nghttp2_session* s, const nghttp2_frame* frame, void* u) {
    auto& self = c(u);
    // Trailers open a header block too, under another category; without this test they would
    // replace the stream's Fluxo and lose its request.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    // nghttp2 holds a client to our stream bound only once it has
    // acknowledged our SETTINGS; until then we hold it ourselves, or a client
    // could keep any number of handlers (and pool threads) busy.
    // A stream the client reset still counts while its handler runs: nghttp2
    // forgets it at the reset, and open, reset, open again would otherwise
    // start handlers without bound.
    if (self.fluxos_.size() + self.semFluxo_.size() >= kMaxFluxosH2) {
      // REFUSED_STREAM tells the client that nothing was processed, so it may retry. With 98
      // streams open and 2 handlers still running for closed ones, the next is refused. No Fluxo
      // is made, so later callbacks for this id find nullptr and do nothing.
      nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    auto f = std::make_unique<ConexaoH2::Fluxo>();
    f->id = frame->hd.stream_id;
    f->abertura = self.agora_;
    self.fluxos_[f->id] = std::move(f);
    return 0;
  }

  static int aoCabecalho(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* nome,
                         std::size_t tn, const std::uint8_t* valor, std::size_t tv, std::uint8_t,
                         void* u) {
    auto& self = c(u);
    auto* f = self.fluxo(frame->hd.stream_id);
    if (f == nullptr || f->cabecalhosProntos) return 0;  // trailers are not kept
    std::string_view n(reinterpret_cast<const char*>(nome), tn);
    std::string_view v(reinterpret_cast<const char*>(valor), tv);
    // ":method" with "GET" counts 7 + 3 + 32 = 42. The sum goes on growing after the limit is
    // passed, so every later field of the block also ends in the branch below.
    f->tamanhoCabecalhos += tn + tv + kCustoCampo;
    if (f->tamanhoCabecalhos > self.limites_.limiteCabecalhos) {
      // Nothing more is kept: the stream is answered 431 once its header
      // block has ended.
      if (!f->cabecalhosGrandes) {
        f->cabecalhosGrandes = true;
        f->req.cabecalhos = Cabecalhos{};
        f->req.alvo.clear();
        f->autoridade.clear();
      }
      return 0;
    }
    if (f->cabecalhosGrandes) return 0;
    if (n == ":method") {
      f->req.metodo = std::string(v);
    } else if (n == ":path") {
      f->req.alvo = std::string(v);
    } else if (n == ":authority") {
      f->autoridade = std::string(v);
    } else if (!n.empty() && n.front() != ':') {
      f->req.cabecalhos.Adicionar(n, v);
    }
    return 0;
  }

  // For HEADERS, nghttp2 calls this after the last aoCabecalho of the block, so the fields are
  // complete. DATA arrives through aoReceberDados first, and this call only reports that the frame
  // has ended.
  static int aoReceberQuadro(nghttp2_session*, const nghttp2_frame* frame, void* u) {
    auto& self = c(u);
    // Any frame counts, including those on stream 0 that have no Fluxo, hence before the lookup.
    // From here on Vencer applies stream and idle limits instead of the one for the opening.
    self.prefacio_ = true;
    auto* f = self.fluxo(frame->hd.stream_id);
    if (f == nullptr) return 0;
    const bool fim = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (fim) f->fimRecebido = true;
    if (frame->hd.type == NGHTTP2_HEADERS && !f->cabecalhosProntos) {
      f->cabecalhosProntos = true;
      if (fim) f->pedidoCompleto = true;
      if (f->cabecalhosGrandes) {
        // Makes aoReceberDados discard any body that still follows the refused header block.
        f->pedidoCompleto = true;
        self.responderDireto(*f, 431, "431 Request Header Fields Too Large");
        return 0;
      }
      f->head = f->req.metodo == "HEAD";
      // HTTP/1.1 handlers know the host from "Host"; HTTP/2 carries it apart.
      if (!f->autoridade.empty() && !f->req.cabecalhos.Obter("Host")) {
        f->req.cabecalhos.Adicionar("Host", f->autoridade);
      }
      // Larger than the route may take: the handler is told so, and the
      // body is not read.
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST && !fim) {
        // An early verdict that saves reading the body: with a limit of 1000, "5000" dispatches at
        // once. Text that is not entirely a number, or overflows 64 bits, decides nothing here,
        // and aoReceberDados counts the bytes as they come.
        if (auto cl = f->req.cabecalhos.Obter("Content-Length")) {
          std::uint64_t n = 0;
          const char* fimCl = cl->data() + cl->size();
          auto [ate, ec] = std::from_chars(cl->data(), fimCl, n);
          if (ec == std::errc() && ate == fimCl && n > self.limites_.limiteCorpo) {
            f->req.corpoGrandeDemais = true;
            f->pedidoCompleto = true;
          }
        }
      }
      // Without END_STREAM or an oversized length the request waits for its body, and a later
      // frame dispatches it.
      if (f->pedidoCompleto) self.despachar(*f);
      return 0;
    }
    // When the request was dispatched early, the end of the client's side only sets fimRecebido
    // above; the handler is not called again.
    if (fim && !f->pedidoCompleto) {
      // DATA with END_STREAM, or trailers.
      f->pedidoCompleto = true;
      self.despachar(*f);
    }
    return 0;
  }

  static int aoReceberDados(nghttp2_session*, std::uint8_t, std::int32_t id,
                            const std::uint8_t* dados, std::size_t n, void* u) {
    auto& self = c(u);
    auto* f = self.fluxo(id);
    if (f == nullptr || f->pedidoCompleto) return 0;
    // Exactly the limit is accepted: with 1000 allowed and 900 held, a chunk of 100 is kept and
    // one of 101 empties the body and dispatches at once. What follows is discarded through
    // pedidoCompleto.
    if (f->req.corpo.size() + n > self.limites_.limiteCorpo) {
      f->req.corpo.clear();
      f->req.corpoGrandeDemais = true;
      f->pedidoCompleto = true;
      self.despachar(*f);
      return 0;
    }
    f->req.corpo.append(reinterpret_cast<const char*>(dados), n);
    return 0;
  }

  static int aoFecharFluxo(nghttp2_session*, std::int32_t id, std::uint32_t codigo, void* u) {
    c(u).fecharFluxo(id, codigo);
    return 0;
  }

  // The write deadline covers the whole answer, so it is lifted only when the frame carrying
  // END_STREAM has gone into the output. That is HEADERS for an answer without a body, DATA
  // otherwise.
  static int aoEnviarQuadro(nghttp2_session*, const nghttp2_frame* frame, void* u) {
    auto& self = c(u);
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      return 0;
    }
    auto* f = self.fluxo(frame->hd.stream_id);
    if (f == nullptr) return 0;
    f->prazoEscrita.reset();
    return 0;
  }

  // Copies the next piece of the body and flags its end in the same call as the last bytes. For
  // 20000 bytes and room for 16384 each time, the first call gives 16384 and the second 3616 with
  // EOF. Without the flag the stream would never end.
  static ssize_t lerCorpo(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t n,
                          std::uint32_t* flags, nghttp2_data_source*, void* u) {
    auto& self = c(u);
    auto* f = self.fluxo(id);
    if (f == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    std::size_t resta = f->corpoResposta.size() - f->enviado;
    std::size_t k = std::min(resta, n);
    if (k > 0) std::memcpy(buf, f->corpoResposta.data() + f->enviado, k);
    f->enviado += k;
    if (f->enviado == f->corpoResposta.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(k);
  }
};

ConexaoH2::ConexaoH2(const Limites& limites, std::shared_ptr<contexto::Contexto> raiz,
                     AoPedir aoPedir, std::string local, std::string remoto,
                     Relogio::time_point agora)
    : limites_(limites),
      raiz_(std::move(raiz)),
      aoPedir_(std::move(aoPedir)),
      local_(std::move(local)),
      remoto_(std::move(remoto)),
      agora_(agora),
      inicio_(agora),
      ociosoDesde_(agora) {}

Resultado<std::unique_ptr<ConexaoH2>> ConexaoH2::Nova(const Limites& limites,
                                                      std::shared_ptr<contexto::Contexto> raiz,
                                                      AoPedir aoPedir, std::string local,
                                                      std::string remoto,
                                                      Relogio::time_point agora) {
  // Plain new because the constructor is private to make_unique. On any failure below, the
  // unique_ptr destroys the connection; sessao_ may still be null then, which nghttp2_session_del
  // accepts.
  std::unique_ptr<ConexaoH2> c(new ConexaoH2(limites, std::move(raiz), std::move(aoPedir),
                                             std::move(local), std::move(remoto), agora));
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) return Falha("criar sessão HTTP/2");
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, ChamadasH2::aoComecarCabecalhos);
  nghttp2_session_callbacks_set_on_header_callback(cb, ChamadasH2::aoCabecalho);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, ChamadasH2::aoReceberQuadro);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, ChamadasH2::aoReceberDados);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, ChamadasH2::aoFecharFluxo);
  nghttp2_session_callbacks_set_on_frame_send_callback(cb, ChamadasH2::aoEnviarQuadro);

  nghttp2_option* op = nullptr;
  if (nghttp2_option_new(&op) != 0) {
    nghttp2_session_callbacks_del(cb);
    return Falha("criar sessão HTTP/2");
  }
  // Closed streams need not be remembered: we never push nor prioritise.
  nghttp2_option_set_no_closed_streams(op, 1);
  // Floods: few SETTINGS entries, a bounded queue of frames owed to the
  // client (PING and SETTINGS acknowledgements), and resets at a bounded rate.
  nghttp2_option_set_max_settings(op, 32);
  nghttp2_option_set_max_outbound_ack(op, 1000);
  nghttp2_option_set_stream_reset_rate_limit(op, 200, 33);
  nghttp2_option_set_max_continuations(op, 8);
  // The session copies the callbacks and options it needs, so both are freed right after, whether
  // or not it was created.
  const int r = nghttp2_session_server_new2(&c->sessao_, cb, c.get(), op);
  nghttp2_option_del(op);
  nghttp2_session_callbacks_del(cb);
  if (r != 0) return Falha(fmt::format("criar sessão HTTP/2: {}", nghttp2_strerror(r)));

  const nghttp2_settings_entry ajustes[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxFluxosH2},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(limites.limiteCabecalhos)},
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
  };
  // Only queued here; the SETTINGS frame leaves with the first Produzir.
  if (nghttp2_submit_settings(c->sessao_, NGHTTP2_FLAG_NONE, ajustes, std::size(ajustes)) != 0) {
    return Falha("criar sessão HTTP/2: ajustes");
  }
  return c;
}

// Contexts are cancelled while the streams still exist, and their callbacks are taken off raiz_,
// which may outlive this connection.
ConexaoH2::~ConexaoH2() {
  CancelarTudo();
  fluxos_.clear();
  nghttp2_session_del(sessao_);
}

ConexaoH2::Fluxo* ConexaoH2::fluxo(std::int32_t id) {
  auto it = fluxos_.find(id);
  return it == fluxos_.end() ? nullptr : it->second.get();
}

// Callbacks run inside nghttp2_session_mem_recv, so aoPedir_ may be called before this returns.
// After an error no more input is given to the session.
bool ConexaoH2::Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora) {
  agora_ = agora;
  if (fatal_) return false;
  const auto r = nghttp2_session_mem_recv(sessao_, bytes.data(), bytes.size());
  if (r < 0) {
    fatal_ = true;
    return false;
  }
  return true;
}

// Stops once saida has reached maximo, but a piece from nghttp2 is appended whole, so saida may
// end up longer than that. The bytes at p are valid only until the next call into the session,
// hence the copy.
void ConexaoH2::Produzir(std::string& saida, std::size_t maximo, Relogio::time_point agora) {
  agora_ = agora;
  while (saida.size() < maximo) {
    const std::uint8_t* p = nullptr;
    const auto n = nghttp2_session_mem_send(sessao_, &p);
    if (n < 0) {
      fatal_ = true;
      return;
    }
    if (n == 0) return;
    saida.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  }
}

// Takes the callback off raiz_ as well, which would otherwise gather one entry per request served.
// Calling it again does nothing, since ctx is then null.
void ConexaoH2::soltarContexto(Fluxo& f) {
  if (!f.ctx) return;
  if (raiz_) raiz_->Remover(f.tokenRaiz);
  f.ctx.reset();
}

// Reached from complete headers, the end of the body or an exceeded limit; despachado keeps a
// stream from being handed over twice. A request without a method, or whose target dividirAlvo
// rejects, is answered 400 and never reaches the handler.
void ConexaoH2::despachar(Fluxo& f) {
  if (f.despachado) return;
  f.despachado = true;
  if (f.req.metodo.empty() || !dividirAlvo(f.req.alvo, f.req.caminho, f.req.consulta)) {
    return responderDireto(f, 400, "400 Bad Request");
  }
  f.ctx = contexto::Contexto::Novo();
  if (raiz_) {
    // Weak, so that the callback stored in raiz_ does not keep the context of a finished request
    // alive.
    std::weak_ptr<contexto::Contexto> fraco = f.ctx;
    f.tokenRaiz = raiz_->AoTerminar([fraco] {
      if (auto ctx = fraco.lock()) ctx->Cancelar();
    });
  }
  Requisicao req = std::move(f.req);
  f.req = Requisicao{};
  // Replaces the context the Requisicao was born with by the one fecharFluxo and CancelarTudo
  // cancel; otherwise the handler would not learn that the stream is gone.
  req.contexto = f.ctx;
  req.enderecoLocal = local_;
  req.enderecoRemoto = remoto_;
  // Set before the call, because an owner that answers from within aoPedir_ has Responder clear
  // it; set afterwards, it would stay true and fecharFluxo would hold a place in semFluxo_ for
  // nothing.
  f.noHandler = true;
  aoPedir_(f.id, std::move(req));
}

void ConexaoH2::responderDireto(Fluxo& f, int status, std::string_view corpo) {
  f.despachado = true;
  Resposta w;
  w.status = status;
  w.cabecalhos.Definir("Content-Type", "text/plain; charset=utf-8");
  w.corpo.assign(corpo);
  submeter(f, std::move(w));
}

void ConexaoH2::Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora) {
  agora_ = agora;
  auto* f = fluxo(id);
  if (f == nullptr) {
    // The stream went before its handler returned: its place is free now.
    semFluxo_.erase(id);
    return;
  }
  // Cleared even when the answer is dropped below, so that fecharFluxo does not go on counting a
  // handler that has returned.
  f->noHandler = false;
  if (f->respondido || f->resetado) return;
  soltarContexto(*f);
  submeter(*f, std::move(w));
}

// Used for handlers' answers and our own. The name and value pointers in nv refer to campos and
// textoStatus, which must stay unchanged until nghttp2_submit_response has copied them.
void ConexaoH2::submeter(Fluxo& f, Resposta&& w) {
  // HTTP/2 has no final 1xx answer; anything outside 200..999 is our fault.
  const int status = (w.status >= 200 && w.status <= 999) ? w.status : 500;
  const bool semCorpo = status == 204 || status == 304;
  const std::string textoStatus = std::to_string(status);
  std::vector<std::pair<std::string, std::string>> campos;
  campos.reserve(w.cabecalhos.Todos().size() + 1);
  for (const auto& [nome, valor] : w.cabecalhos.Todos()) {
    if (especificoDeConexao(nome) || nome.empty() || nome.front() == ':') continue;
    campos.emplace_back(ascii::Minusculas(nome), valor);
  }
  // Taken before the body is moved or dropped, so a HEAD answer still states the length a GET
  // would have had. 204 and 304 carry none.
  if (!semCorpo) campos.emplace_back("content-length", std::to_string(w.corpo.size()));

  std::vector<nghttp2_nv> nv;
  nv.reserve(campos.size() + 1);
  auto par = [](std::string_view n, std::string_view v) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(),
                      v.size(), NGHTTP2_NV_FLAG_NONE};
  };
  nv.push_back(par(":status", textoStatus));
  for (const auto& [n, v] : campos) nv.push_back(par(n, v));

  f.respondido = true;
  const bool comCorpo = !semCorpo && !f.head && !w.corpo.empty();
  f.corpoResposta = comCorpo ? std::move(w.corpo) : std::string();
  f.enviado = 0;
  // Counts from the queuing of the answer, not from its first byte, so a client that stops reading
  // is caught too.
  f.prazoEscrita = agora_ + limites_.escrita;
  nghttp2_data_provider provedor{};
  provedor.read_callback = ChamadasH2::lerCorpo;
  // Without a provider nghttp2 puts END_STREAM on the HEADERS frame and lerCorpo is not called.
  if (nghttp2_submit_response(sessao_, f.id, nv.data(), nv.size(),
                              comCorpo ? &provedor : nullptr) != 0) {
    f.prazoEscrita.reset();
    f.resetado = true;
    nghttp2_submit_rst_stream(sessao_, NGHTTP2_FLAG_NONE, f.id, NGHTTP2_INTERNAL_ERROR);
  }
}

// Called by nghttp2 for every stream it closes, normal endings included; an answered request has
// already given up its context, so nothing is cancelled then.
void ConexaoH2::fecharFluxo(std::int32_t id, std::uint32_t) {
  auto it = fluxos_.find(id);
  if (it == fluxos_.end()) return;
  auto& f = *it->second;
  // Reset by the client, or too slow: whoever waits on the request's behalf
  // may stop.
  if (f.ctx) f.ctx->Cancelar();
  soltarContexto(f);
  // Must come before the erase, which destroys f. The id keeps its place in the stream bound until
  // Responder removes it.
  if (f.noHandler) semFluxo_.insert(id);
  fluxos_.erase(it);
  if (fluxos_.empty()) ociosoDesde_ = agora_;
}

// Sent at most once. The last stream id tells the client which requests got in, so it can repeat
// later ones elsewhere.
void ConexaoH2::Encerrar() {
  if (goaway_ || fatal_) return;
  goaway_ = true;
  nghttp2_submit_goaway(sessao_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(sessao_), NGHTTP2_NO_ERROR, nullptr,
                        0);
}

void ConexaoH2::FimDaEntrada(Relogio::time_point agora) {
  agora_ = agora;
  abortada_ = true;
  CancelarTudo();
}

// The streams themselves stay in fluxos_; only their contexts go, so answers that still arrive
// find their stream.
void ConexaoH2::CancelarTudo() {
  for (auto& [id, f] : fluxos_) {
    if (f->ctx) f->ctx->Cancelar();
    soltarContexto(*f);
  }
}

void ConexaoH2::Vencer(Relogio::time_point agora) {
  agora_ = agora;
  if (fatal_) return;
  if (!prefacio_) {
    // Never spoke HTTP/2: nothing to say goodbye to.
    if (agora >= inicio_ + limites_.cabecalhos) fatal_ = true;
    return;
  }
  // Queuing a reset does not close the stream at once, so fluxos_ is not changed during the loop;
  // fecharFluxo follows when the frame is sent. With a requisicao limit of 30 s, a stream opened
  // at second 5 is reset at 35 if the client has not ended its side, even if it was already
  // answered.
  for (auto& [id, f] : fluxos_) {
    if (f->resetado) continue;
    const bool lento = (!f->cabecalhosProntos && agora >= f->abertura + limites_.cabecalhos) ||
                       (!f->fimRecebido && agora >= f->abertura + limites_.requisicao) ||
                       (f->prazoEscrita && agora >= *f->prazoEscrita);
    if (lento) {
      f->resetado = true;
      nghttp2_submit_rst_stream(sessao_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
  }
  // Calling this on every later tick is harmless, since Encerrar returns once goaway_ is set.
  if (fluxos_.empty() && agora >= ociosoDesde_ + limites_.ocioso) Encerrar();
}

// Must mirror the conditions of Vencer: a deadline missing here would be acted on late, and one
// that Vencer ignores would wake the owner for nothing. time_point::max() means there is nothing
// to wait for.
ConexaoH2::Relogio::time_point ConexaoH2::ProximoPrazo() const {
  auto proximo = Relogio::time_point::max();
  if (fatal_) return proximo;
  if (!prefacio_) return inicio_ + limites_.cabecalhos;
  for (const auto& [id, f] : fluxos_) {
    // The deadline of a stream already reset has passed and would otherwise remain the earliest
    // until the stream closes. The goaway_ test below does the same for the idle limit.
    if (f->resetado) continue;
    if (!f->cabecalhosProntos) proximo = std::min(proximo, f->abertura + limites_.cabecalhos);
    // A body nobody reads (too large) is still bounded by the request limit.
    if (!f->fimRecebido) proximo = std::min(proximo, f->abertura + limites_.requisicao);
    if (f->prazoEscrita) proximo = std::min(proximo, *f->prazoEscrita);
  }
  if (fluxos_.empty() && !goaway_) proximo = std::min(proximo, ociosoDesde_ + limites_.ocioso);
  return proximo;
}

// After a GOAWAY, nghttp2 wants neither direction once the open streams are done and the queue is
// empty, which is how an orderly close ends.
bool ConexaoH2::Terminada() const {
  return fatal_ ||
         (nghttp2_session_want_read(sessao_) == 0 && nghttp2_session_want_write(sessao_) == 0);
}

}  // namespace zunaro::server::detalhe
