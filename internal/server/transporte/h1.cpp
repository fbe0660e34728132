/*
 * Runs one HTTP/1.1 connection as a state machine that is fed bytes and clock times and touches
 * neither socket nor timer. Receber appends input to the buffer in leitor_ and processar parses
 * it; despachar turns a finished message into a numbered Requisicao for aoPedir_. Responder,
 * called with that number, serializes the answer into pendente_, Produzir hands it out in pieces,
 * and Escrito then starts the next request or the final drain. estado_ decides what each call may
 * do, and fechar ends the connection from whatever state it is in.
 */
#include "server/transporte/h1.hpp"

#include <fmt/format.h>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "erro/ascii.hpp"
#include "server/transporte/roteador.hpp"

namespace zunaro::server::detalhe {

namespace http = boost::beast::http;

namespace {

// Neither fixed answer has a Content-Length: the closing connection marks the end of the body, so
// they must go out through responderFixo, which forces that close.
constexpr std::string_view kResposta400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
constexpr std::string_view kResposta431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";

// The bytes Beast would write for `res` on a stream.
std::string serializar(http::response<http::string_body>& res) {
  std::string saida;
  // Room for a usual header block and the body, so that appending them
  // does not grow the string step by step.
  saida.reserve(res.body().size() + 512);
  // The serializer offers the message in buffer sequences; consume tells it how much was copied,
  // and without that call it would offer the same bytes again and the loop would not end.
  http::serializer<false, http::string_body> sr(res);
  boost::beast::error_code ec;
  while (!ec && !sr.is_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        saida.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      sr.consume(n);
    });
  }
  return saida;
}

// These statuses carry no body by protocol, so both serializers leave out Content-Length as well
// as the body, even if the handler supplied one.
bool semCorpo(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// Beast keeps a field's name and value in 16-bit offsets.
constexpr std::size_t kMaiorCampo = 65533;

}  // namespace

std::string SerializarRespostaBeast(const CabecaH1& c, const Cabecalhos& campos,
                                    std::string&& corpo) {
  http::response<http::string_body> res;
  res.version(c.versao);
  res.result(c.status);
  // insert keeps repeated names as separate fields, where set would leave just the last one.
  for (const auto& [nome, valor] : campos.Todos()) res.insert(nome, valor);
  res.erase(http::field::content_length);
  res.erase(http::field::transfer_encoding);
  if (!semCorpo(c.status)) {
    // The size is taken before the body is moved away. A HEAD answer still announces it: a
    // 120-byte body gives Content-Length: 120 with nothing after the headers.
    res.set(http::field::content_length, std::to_string(corpo.size()));
    if (c.comCorpo) res.body() = std::move(corpo);
  }
  res.keep_alive(c.manter);
  return serializar(res);
}

std::string SerializarResposta(const CabecaH1& c, const Cabecalhos& campos, std::string&& corpo) {
  std::size_t tamanho = 64 + corpo.size();
  for (const auto& [nome, valor] : campos.Todos()) {
    // Beast merges its keep-alive decision into a handler's own Connection
    // field, and refuses what it cannot hold: those rare answers are its.
    if (mesmoNome(nome, "Connection") || nome.size() > kMaiorCampo || valor.size() > kMaiorCampo) {
      return SerializarRespostaBeast(c, campos, std::move(corpo));
    }
    // The 4 bytes are the ": " and the line end around each field. The total is just a
    // reservation, so a low estimate costs a regrowth and not a wrong answer.
    tamanho += nome.size() + valor.size() + 4;
  }
  std::string saida;
  saida.reserve(tamanho);
  // Keeps the last decimal digit: version 11 becomes 1.1, and status 404 yields 4, then 40 % 10 =
  // 0, then 4. A status of more than three digits would lose its front, hence the range check in
  // Responder.
  const auto digito = [](unsigned n) { return static_cast<char>('0' + n % 10); };
  saida += "HTTP/";
  saida += {digito(c.versao / 10), '.', digito(c.versao), ' '};
  saida += {digito(c.status / 100), digito(c.status / 10), digito(c.status), ' '};
  const auto razao = http::obsolete_reason(static_cast<http::status>(c.status));
  saida.append(razao.data(), razao.size());
  saida += "\r\n";
  auto campo = [&](std::string_view nome, std::string_view valor) {
    saida += nome;
    saida += ": ";
    saida += valor;
    saida += "\r\n";
  };
  // The transport alone frames the body.
  for (const auto& [nome, valor] : campos.Todos()) {
    if (mesmoNome(nome, "Content-Length") || mesmoNome(nome, "Transfer-Encoding")) continue;
    campo(nome, ascii::Aparar(valor));  // as Beast stores a value
  }
  const bool comTamanho = !semCorpo(c.status);
  if (comTamanho) campo("Content-Length", fmt::format_int(corpo.size()).str());
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones close, so the field is written just
  // where the decision departs from the version's default.
  if (c.versao >= 11 && !c.manter) campo("Connection", "close");
  if (c.versao < 11 && c.manter) campo("Connection", "keep-alive");
  saida += "\r\n";
  if (comTamanho && c.comCorpo) saida += corpo;
  return saida;
}

// The buffer lasts as long as the connection and may already hold the next request, while a parser
// serves a single message and is built anew for each.
struct ConexaoH1::Leitor {
  boost::beast::flat_buffer entrada;
  std::optional<http::request_parser<http::string_body>> parser;
};

ConexaoH1::ConexaoH1(const Limites& limites, std::shared_ptr<contexto::Contexto> raiz,
                     AoPedir aoPedir, std::string local, std::string remoto)
    : limites_(limites),
      raiz_(std::move(raiz)),
      aoPedir_(std::move(aoPedir)),
      local_(std::move(local)),
      remoto_(std::move(remoto)),
      leitor_(std::make_unique<Leitor>()) {}

std::unique_ptr<ConexaoH1> ConexaoH1::Nova(const Limites& limites,
                                           std::shared_ptr<contexto::Contexto> raiz,
                                           AoPedir aoPedir, std::string local, std::string remoto,
                                           Relogio::time_point agora) {
  std::unique_ptr<ConexaoH1> c(new ConexaoH1(limites, std::move(raiz), std::move(aoPedir),
                                             std::move(local), std::move(remoto)));
  // The parser is created here, not in the constructor, so an object must come from Nova before it
  // can receive bytes.
  c->novaRequisicao(true, agora);
  return c;
}

ConexaoH1::~ConexaoH1() {
  soltarContexto();
}

// Lets go of the request's context without cancelling it, and takes its callback off raiz_ so that
// finished requests do not pile up there. Does nothing when no request holds one.
void ConexaoH1::soltarContexto() {
  if (!ctx_) return;
  if (raiz_) raiz_->Remover(tokenRaiz_);
  ctx_.reset();
}

// Final: no method leaves Fechado again. Unsent answer bytes are abandoned, a running request is
// cancelled, and with both deadlines cleared ProximoPrazo has nothing left to report.
void ConexaoH1::fechar() {
  estado_ = Estado::Fechado;
  prazoLeitura_.reset();
  prazoEscrita_.reset();
  CancelarTudo();
}

void ConexaoH1::CancelarTudo() {
  // Cancel comes first, because soltarContexto drops the pointer. The state stays as it is, so the
  // handler's answer is still accepted afterwards.
  if (ctx_) ctx_->Cancelar();
  soltarContexto();
}

// Closes at once only between requests. Otherwise the flag is picked up by despachar, Responder
// and Escrito, so a request already begun is still answered before the connection ends.
void ConexaoH1::Encerrar() {
  encerrando_ = true;
  if (estado_ == Estado::Ocioso) fechar();
}

// ---- reading ----

void ConexaoH1::novaRequisicao(bool primeira, Relogio::time_point agora) {
  if (encerrando_) return fechar();
  auto& p = leitor_->parser.emplace();
  p.header_limit(static_cast<std::uint32_t>(limites_.limiteCabecalhos));
  // With no body limit and eager off, the parser stops right after the headers and does not itself
  // reject a large Content-Length. That lets processar compare the size and still pass the request
  // to its handler.
  p.body_limit(boost::none);
  p.eager(false);
  corpoGrande_ = false;
  primeira_ = primeira;
  if (primeira) {
    inicio_ = agora;
    prazoLeitura_ = inicio_ + limites_.cabecalhos;
  } else {
    prazoLeitura_ = agora + limites_.ocioso;
  }
  // Pipelined bytes arrived during the previous answer, so no further Receber may come to start
  // them; they are parsed now.
  if (leitor_->entrada.size() > 0) {
    comecarLeitura(agora);
    return processar(agora);
  }
  if (fimLeitura_) return fechar();
  estado_ = Estado::Ocioso;
}

void ConexaoH1::comecarLeitura(Relogio::time_point agora) {
  // The first request keeps the clock started by Nova, so a client gains no time by connecting and
  // staying silent. Later ones start over here, for a pipelined request when the answer before it
  // has been written.
  if (!primeira_) {
    inicio_ = agora;
    prazoLeitura_ = inicio_ + limites_.cabecalhos;
  }
  estado_ = Estado::Lendo;
}

bool ConexaoH1::Receber(std::span<const std::uint8_t> bytes, Relogio::time_point agora) {
  if (estado_ == Estado::Fechado) return false;
  // After the last answer nothing the client sends is read any more.
  if (estado_ == Estado::Esgotando || bytes.empty()) return true;
  auto destino = leitor_->entrada.prepare(bytes.size());
  std::memcpy(destino.data(), bytes.data(), bytes.size());
  leitor_->entrada.commit(bytes.size());
  switch (estado_) {
    case Estado::Ocioso:
      comecarLeitura(agora);
      processar(agora);
      break;
    case Estado::Lendo:
      processar(agora);
      break;
    default:
      // A next request waits behind the answer being made.
      break;
  }
  return estado_ != Estado::Fechado;
}

void ConexaoH1::FimDaEntrada(Relogio::time_point) {
  fimLeitura_ = true;
  switch (estado_) {
    case Estado::Tratando:
    case Estado::Escrevendo:
      // The client went away (or half-closed) while its answer was being
      // made: whoever waits on the request's behalf may stop, and the answer
      // is still tried.
      if (ctx_) ctx_->Cancelar();
      return;
    case Estado::Fechado:
      return;
    default:
      // Idle, or a request that can no longer be completed.
      return fechar();
  }
}

void ConexaoH1::processar(Relogio::time_point agora) {
  auto& entrada = leitor_->entrada;
  while (estado_ == Estado::Lendo) {
    auto& p = *leitor_->parser;
    // Checked before the empty-buffer test: a GET without a body is complete exactly when its
    // headers have used up the buffer.
    if (p.is_done()) return despachar(agora);
    if (entrada.size() == 0) break;
    boost::beast::error_code ec;
    // Remembered from before put, to tell a header error from a body error and to catch the one
    // pass in which the headers end.
    const bool cabecalhoAntes = p.is_header_done();
    const std::size_t n = p.put(entrada.data(), ec);
    entrada.consume(n);
    if (ec == http::error::need_more) {
      // Nothing consumed means the buffer ends inside an unfinished element, so more input is
      // needed; otherwise the rest is tried again at once.
      if (n == 0) break;
      continue;
    }
    if (!cabecalhoAntes && ec == http::error::header_limit) {
      return responderFixo(kResposta431, agora);
    }
    // Reached when the size was not announced, as with a chunked body that grows past the limit
    // while being read.
    if (cabecalhoAntes && ec == http::error::body_limit) {
      corpoGrande_ = true;
      return despachar(agora);
    }
    if (ec) return responderFixo(kResposta400, agora);
    if (!cabecalhoAntes && p.is_header_done()) {
      // Larger than the route may take: the handler is told so, and the
      // body is not read.
      if (auto tamanho = p.content_length(); tamanho && *tamanho > limites_.limiteCorpo) {
        corpoGrande_ = true;
        return despachar(agora);
      }
      // The real limit must be set before any body byte is parsed, and eager then lets put go on
      // through the body. The deadline moves from headers to whole request but counts from the
      // same start: with 10 s allowed and headers done after 3 s, 7 s remain.
      p.body_limit(limites_.limiteCorpo);
      p.eager(true);
      prazoLeitura_ = inicio_ + limites_.requisicao;
    }
  }
  // An incomplete request can no longer be finished once the client has stopped sending.
  if (estado_ == Estado::Lendo && fimLeitura_) fechar();
}

// ---- handing over ----

void ConexaoH1::despachar(Relogio::time_point agora) {
  prazoLeitura_.reset();
  estado_ = Estado::Tratando;
  auto& msg = leitor_->parser->get();
  // The request's own context from the start: a default one would be made
  // only to be replaced.
  auto ctx = contexto::Contexto::Novo();
  // Method, target and fields are copied out because msg lives inside the parser, which is
  // destroyed further down.
  Requisicao req{.metodo = std::string(msg.method_string()),
                 .alvo = std::string(msg.target()),
                 .caminho = {},
                 .consulta = {},
                 .cabecalhos = {},
                 .corpo = {},
                 .corpoGrandeDemais = false,
                 .contexto = ctx,
                 .enderecoLocal = local_,
                 .enderecoRemoto = remoto_};
  if (!dividirAlvo(req.alvo, req.caminho, req.consulta)) {
    return responderFixo(kResposta400, agora);
  }
  for (const auto& campo : msg) {
    req.cabecalhos.Adicionar(campo.name_string(), campo.value());
  }
  if (corpoGrande_) {
    req.corpoGrandeDemais = true;
  } else {
    req.corpo = std::move(msg.body());
  }
  head_ = req.metodo == "HEAD";
  versao_ = msg.version();
  // After an oversized body the connection cannot be reused: its unread bytes would be taken for
  // the next request.
  fecharDepois_ = !msg.keep_alive() || corpoGrande_ || encerrando_;
  leitor_->parser.reset();

  ctx_ = std::move(ctx);
  if (raiz_) {
    // A weak pointer, so the callback registered on raiz_ does not keep the context alive after
    // the request is over.
    std::weak_ptr<contexto::Contexto> fraco = ctx_;
    tokenRaiz_ = raiz_->AoTerminar([fraco] {
      if (auto c = fraco.lock()) c->Cancelar();
    });
  }
  // A request buffered before the client stopped sending is still handed over, but with its
  // context already cancelled.
  if (fimLeitura_) ctx_->Cancelar();
  // Comes last, with state, number and context in place, so an answer given from inside this call
  // already passes the check in Responder.
  aoPedir_(++atual_, std::move(req));
}

// ---- writing ----

void ConexaoH1::Responder(std::int32_t id, Resposta&& w, Relogio::time_point agora) {
  // Drops an answer that comes too late, when the connection has closed or another request is
  // current.
  if (estado_ != Estado::Tratando || id != atual_) return;
  soltarContexto();
  estado_ = Estado::Escrevendo;
  const unsigned status =
      (w.status >= 100 && w.status <= 999) ? static_cast<unsigned>(w.status) : 500u;
  // Encerrar may have been called while the handler ran. It has to count before serializing, so
  // that the answer itself says Connection: close.
  fecharDepois_ = fecharDepois_ || encerrando_;
  pendente_ = SerializarResposta(
      {.versao = versao_, .status = status, .comCorpo = !head_, .manter = !fecharDepois_},
      w.cabecalhos, std::move(w.corpo));
  entregue_ = 0;
  prazoEscrita_ = agora + limites_.escrita;
}

void ConexaoH1::responderFixo(std::string_view texto, Relogio::time_point agora) {
  prazoLeitura_.reset();
  estado_ = Estado::Escrevendo;
  fecharDepois_ = true;
  pendente_.assign(texto);
  entregue_ = 0;
  prazoEscrita_ = agora + limites_.escrita;
}

void ConexaoH1::Produzir(std::string& saida, std::size_t maximo, Relogio::time_point) {
  if (estado_ != Estado::Escrevendo || saida.size() >= maximo) return;
  // maximo bounds the whole of saida, not the part added. With 1000 bytes already there, a maximum
  // of 16384 and 20000 pending, 15384 are added; a next call with an empty saida adds the other
  // 4616.
  const std::size_t k = std::min(pendente_.size() - entregue_, maximo - saida.size());
  saida.append(pendente_, entregue_, k);
  entregue_ += k;
}

void ConexaoH1::Escrito(Relogio::time_point agora) {
  // Until the last piece has been handed out and written, the state and the write deadline stay,
  // so that deadline covers the whole answer and not each piece.
  if (estado_ != Estado::Escrevendo || entregue_ < pendente_.size()) return;
  pendente_.clear();
  entregue_ = 0;
  prazoEscrita_.reset();
  if (fecharDepois_ || encerrando_) return esgotar(agora);
  novaRequisicao(false, agora);
}

// Closing a socket with unread input can make TCP send a reset that destroys an answer still on
// its way. Input is therefore discarded until the client closes or this deadline passes.
void ConexaoH1::esgotar(Relogio::time_point agora) {
  estado_ = Estado::Esgotando;
  leitor_->entrada.clear();
  if (fimLeitura_) return fechar();
  prazoLeitura_ = agora + limites_.esgotar;
}

// ---- what the transport does next ----

void ConexaoH1::Vencer(Relogio::time_point agora) {
  if (estado_ == Estado::Fechado) return;
  // An expired deadline closes without an answer. Neither is set while a handler runs, so its time
  // is not limited here.
  if ((prazoLeitura_ && agora >= *prazoLeitura_) || (prazoEscrita_ && agora >= *prazoEscrita_)) {
    fechar();
  }
}

// The maximum time point means that no deadline is pending.
ConexaoH1::Relogio::time_point ConexaoH1::ProximoPrazo() const {
  auto proximo = Relogio::time_point::max();
  if (prazoLeitura_) proximo = std::min(proximo, *prazoLeitura_);
  if (prazoEscrita_) proximo = std::min(proximo, *prazoEscrita_);
  return proximo;
}

bool ConexaoH1::QuerLer() const {
  switch (estado_) {
    case Estado::Fechado:
      return false;
    case Estado::Esgotando:
      return true;
    case Estado::Tratando:
    case Estado::Escrevendo:
      // The rest of an oversized body is never read; the connection closes
      // after the answer.
      if (corpoGrande_) return false;
      break;
    default:
      break;
  }
  // Stops reading when enough is buffered, so a client that keeps pipelining behind a slow handler
  // cannot grow the buffer without bound.
  return leitor_->entrada.size() < limites_.limiteCabecalhos + kBlocoDeLeitura;
}

bool ConexaoH1::Esgotar() const {
  return estado_ == Estado::Esgotando;
}

bool ConexaoH1::Terminada() const {
  return estado_ == Estado::Fechado;
}

// Same test as Terminada: how the connection came to close is not recorded.
bool ConexaoH1::Abortada() const {
  return estado_ == Estado::Fechado;
}

}  // namespace zunaro::server::detalhe
