#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/url/encode.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "json/json.hpp"
#include "sincronizacao/sincronizacao.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::sincronizacao {

namespace {

// An answer is one small JSON object; anything far larger is not the
// backend speaking the protocol, and is not worth holding in memory.
constexpr std::size_t kMaximoResposta = 8 * 1024 * 1024;

void iniciarCurlUmaVez() {
  static std::once_flag unica;
  std::call_once(unica, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Acumulador {
  std::string corpo;
  bool excedeu = false;
};

// libcurl asks this often during an exchange (at least about once a second
// while the line is quiet); non-zero ends the exchange.
int progresso(void* usuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(usuario)->load() ? 1 : 0;
}

constexpr std::string_view kInterrompido = "enviar marcação: envio interrompido";

bool comecaComHttps(std::string_view endereco) {
  constexpr std::string_view kHttps = "https://";
  if (endereco.size() < kHttps.size()) return false;
  for (std::size_t i = 0; i < kHttps.size(); ++i) {
    const char c = endereco[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kHttps[i]) return false;
  }
  return true;
}

// A backend's message quoted in an error is cut here: it is meant for a log
// line, and a proxy's error page can be any size.
constexpr std::size_t kMaximoMensagemCitada = 200;

std::string_view cortarUtf8(std::string_view texto, std::size_t maximo) {
  if (texto.size() <= maximo) return texto;
  std::size_t fim = maximo;
  // Back to the start of a character, so the cut never splits one.
  while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
  return texto.substr(0, fim);
}

std::size_t receber(char* dados, std::size_t tamanho, std::size_t n, void* usuario) {
  auto* a = static_cast<Acumulador*>(usuario);
  const std::size_t total = tamanho * n;
  if (a->corpo.size() + total > kMaximoResposta) {
    a->excedeu = true;
    return 0;  // makes curl abort the transfer
  }
  a->corpo.append(dados, total);
  return total;
}

}  // namespace

std::string CodificarValor(std::string_view valor) {
  boost::urls::encoding_opts opcoes;
  opcoes.space_as_plus = true;  // form encoding, as browsers and Go's QueryEscape do
  opcoes.lower_case = false;
  return boost::urls::encode(valor, boost::urls::unreserved_chars, opcoes);
}

std::string EnderecoBackend(std::string_view backendURL) {
  while (!backendURL.empty() && backendURL.back() == '/') backendURL.remove_suffix(1);
  return std::string(backendURL) + "/independentes/ponto/api.php";
}

std::string CorpoFormulario(const config::Config& cfg, const fila::Item& item) {
  return fmt::format(
      "acao={}&data_hora_offline={}&matricula={}&pin={}&token={}",
      CodificarValor("identificar_e_marcar"), CodificarValor(tempo::DataHora(item.CapturadoEm)),
      CodificarValor(item.Matricula), CodificarValor(item.PIN), CodificarValor(cfg.TerminalToken));
}

Resultado<RespostaAPI> DecodificarResposta(std::string_view corpo) {
  auto doc = json::LerPrimeiro(corpo);
  if (!doc) return Falha(Envolver("decodificar resposta do backend", doc.error()));
  RespostaAPI r;
  Status s = json::ParaCadaMembro(*doc, [&](std::string_view nome, const json::Valor& v) -> Status {
    if (json::MesmoNome(nome, "success")) return json::Atribuir(nome, v, r.Success);
    if (json::MesmoNome(nome, "message")) return json::Atribuir(nome, v, r.Message);
    return {};
  });
  if (!s) return Falha(Envolver("decodificar resposta do backend", s.error()));
  return r;
}

bool StatusJulgaMarcacao(long status) {
  return (status >= 200 && status < 300) || status == 400 || status == 409 || status == 422;
}

Resultado<RespostaAPI> JulgarResposta(long status, std::string_view corpo) {
  if (StatusJulgaMarcacao(status)) return DecodificarResposta(corpo);
  std::string_view mensagem;
  auto r = DecodificarResposta(corpo);
  if (r) mensagem = cortarUtf8(r->Message, kMaximoMensagemCitada);
  if (mensagem.empty()) {
    return Falha(fmt::format("enviar marcação: o backend respondeu HTTP {}", status));
  }
  return Falha(fmt::format("enviar marcação: o backend respondeu HTTP {}: {}", status, mensagem));
}

struct ClienteHTTP::Estado {
  OpcoesCliente opcoes;
  // Read by the progress callback of the transfer in flight.
  std::atomic<bool> interrompido{false};
  std::mutex mutex;  // one transfer at a time on the shared handle; guards all below
  // Set up once and kept: a drain sends many punches in a row, and each
  // send only changes the address (when the settings did) and the body. The
  // open connection and the TLS session cache live in the handle too.
  CURL* handle = nullptr;
  // Drives the handle's exchanges, so that the sender can work while the
  // backend does (enviarEnquanto); its cache holds the open connection.
  CURLM* multi = nullptr;
  curl_slist* cabecalhos = nullptr;
  std::string endereco;  // the address the handle holds
  char detalhe[CURL_ERROR_SIZE] = {};
  Acumulador resposta;

  ~Estado() {
    if (multi) curl_multi_cleanup(multi);
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(cabecalhos);
  }

  // Creates and configures the handle on first use.
  Status preparar();
};

Status ClienteHTTP::Estado::preparar() {
  if (handle) return {};
  curl_slist* lista = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // No "Expect: 100-continue" round trip for a body this small.
  curl_slist* mais = lista ? curl_slist_append(lista, "Expect:") : nullptr;
  CURL* h = mais ? curl_easy_init() : nullptr;
  CURLM* m = h ? curl_multi_init() : nullptr;
  if (!m) {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(lista);
    return Falha("enviar marcação: não foi possível iniciar o cliente HTTP");
  }
  handle = h;
  multi = m;
  cabecalhos = mais;
  const auto& op = opcoes;

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detalhe);
  // Only the web's schemes, for the first request and for every redirect: a
  // Location header must never lead the client to file:// or anything else.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Straight to the backend: neither a configured nor an environment proxy.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos);
  // A redirect repeats the POST with its body, whatever its code: the usual
  // rule turns a 301, 302 or 303 into a GET without the punch, and a backend
  // behind such a redirect would then judge a request that holds nothing.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Compressed answers only where this libcurl can decompress them: a
  // backend that compresses for a client that cannot read it would look
  // unreachable on every send.
  if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(op.Limite.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' TLS checks revocation, and a kiosk network that blocks the
  // CA's revocation servers would fail every send: a certificate found
  // revoked is still refused, one whose status cannot be had is not. Other
  // TLS backends ignore the flag.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!op.ArquivoCA.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, op.ArquivoCA.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receber);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progresso);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &interrompido);
  return {};
}

ClienteHTTP::ClienteHTTP(OpcoesCliente opcoes) : estado_(std::make_unique<Estado>()) {
  iniciarCurlUmaVez();
  estado_->opcoes = std::move(opcoes);
}

ClienteHTTP::~ClienteHTTP() = default;

void ClienteHTTP::Interromper() {
  estado_->interrompido.store(true);
}

namespace {
// One exchange of `h` on `multi`. The first round of work sends the request
// on an open connection (or starts a new one); `tarefa` runs right after
// it, while the backend answers, and then the answer is awaited. A failure
// of the multi interface itself is described in `detalhe`.
template <class Tarefa>
CURLcode executar(CURLM* multi, CURL* h, char (&detalhe)[CURL_ERROR_SIZE], Tarefa& tarefa) {
  CURLMcode mc = curl_multi_add_handle(multi, h);
  const bool adicionado = mc == CURLM_OK;
  int correndo = 0;
  if (adicionado) mc = curl_multi_perform(multi, &correndo);
  tarefa();
  // The wait is bounded so that the progress callback, which ends an
  // interrupted exchange, is asked at least once a second.
  while (mc == CURLM_OK && correndo > 0) {
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(multi, &correndo);
  }
  CURLcode codigo = CURLE_OK;
  if (mc != CURLM_OK) {
    fmt::format_to_n(detalhe, CURL_ERROR_SIZE - 1, "{}\0", curl_multi_strerror(mc));
    codigo = CURLE_FAILED_INIT;
  }
  int restantes = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &restantes)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) codigo = msg->data.result;
  }
  if (adicionado) curl_multi_remove_handle(multi, h);
  return codigo;
}
}  // namespace

Resultado<RespostaAPI> ClienteHTTP::enviar(const config::Config& cfg, const fila::Item& item) {
  return enviarEnquanto(cfg, item, {});
}

Resultado<RespostaAPI> ClienteHTTP::enviarEnquanto(const config::Config& cfg,
                                                   const fila::Item& item,
                                                   const std::function<void()>& tarefa) {
  // Every way out below runs it exactly once.
  auto fazer = [&] {
    if (tarefa) tarefa();
  };
  std::string endereco = EnderecoBackend(cfg.BackendURL);
  const std::string corpo = CorpoFormulario(cfg, item);

  auto& e = *estado_;
  std::lock_guard trava(e.mutex);
  if (e.interrompido.load()) {
    fazer();
    return Falha(std::string(kInterrompido));
  }
  if (auto s = e.preparar(); !s) {
    fazer();
    return Falha(s.error());
  }
  CURL* h = e.handle;
  // A changed address is a new setting; an open connection to a host the
  // new address does not name is simply not reused.
  if (endereco != e.endereco) {
    e.endereco = std::move(endereco);
    curl_easy_setopt(h, CURLOPT_URL, e.endereco.c_str());
    // A backend reached over TLS is never left for plain HTTP, where the
    // PIN and the token would travel in clear.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     comecaComHttps(e.endereco) ? "https" : "http,https");
  }
  e.detalhe[0] = '\0';
  // A fresh buffer: a large answer's memory is not kept for the next one.
  e.resposta = Acumulador{};
  // POST again: a redirect followed last time may have left a GET behind.
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));

  const CURLcode codigo = executar(e.multi, h, e.detalhe, fazer);
  // The body lives in this frame only.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  if (codigo != CURLE_OK) {
    if (codigo == CURLE_ABORTED_BY_CALLBACK) return Falha(std::string(kInterrompido));
    if (e.resposta.excedeu) {
      return Falha(
          fmt::format("enviar marcação: resposta do backend maior que {} bytes", kMaximoResposta));
    }
    return Falha(fmt::format("enviar marcação: {}",
                             e.detalhe[0] != '\0' ? e.detalhe : curl_easy_strerror(codigo)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return JulgarResposta(status, e.resposta.corpo);
}

}  // namespace zunaro::sincronizacao
