// The settings page, the reader test page and the endpoints behind the latter.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "autostart/textos.hpp"
#include "config/config.hpp"
#include "config/padroes.hpp"
#include "identificacao/identificacao.hpp"
#include "json/json.hpp"
#include "leitores/leitores.hpp"
#include "leitores/textos.hpp"
#include "logger/logger.hpp"
#include "server/handlers_paginas.hpp"
#include "server/pagina_biometria.hpp"
#include "server/pagina_config.hpp"

namespace zunaro::server {

namespace {

namespace textosLeitores = leitores::textos;

constexpr std::string_view kTipoHTML = "text/html; charset=utf-8";

// Never returns null, so the page can be drawn before anything was saved. The start option is
// cleared explicitly, so that the box shows unticked while no record exists.
std::shared_ptr<const config::Config> registroAtualOuVazio(config::Armazem& config) {
  if (auto atual = config.Atual()) return atual;
  auto vazio = std::make_shared<config::Config>();
  vazio->IniciarComWindows = false;
  return vazio;
}

// Takes the members by value and appends success last, so callers pass only what is particular to
// their answer.
json::Valor mapaComSucesso(bool sucesso, json::Objeto membros) {
  membros.emplace_back("success", sucesso);
  return json::Valor::Mapa(std::move(membros));
}

}  // namespace

// ---- pieces ----

std::string checkedSe(bool marcado) {
  return marcado ? "checked" : "";
}

// Works in one pass over the input, so the entities it writes are not escaped again: a&"b becomes
// a&amp;&#34;b. Both kinds of quote are replaced, which lets the result stand in an attribute
// quoted either way.
std::string escaparAtributo(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&#34;";
        break;
      case '\'':
        r += "&#39;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Pieces and values must alternate in exactly this order. The address, its default and the token
// land inside quoted attributes and are escaped; the version, the count and the start label are
// added as they are, so the label constant must already be valid HTML text.
std::string montarPaginaConfig(const config::Config& c, std::int64_t pendentes) {
  namespace p = pagina_config;
  std::string s;
  s.reserve(4096);
  s += p::kAntesDaVersao;
  s += p::kVersao;
  s += p::kAntesDaContagem;
  s += std::to_string(pendentes);
  s += p::kAntesDoBackend;
  s += escaparAtributo(c.BackendURL);
  s += p::kAntesDoPlaceholder;
  s += escaparAtributo(config::padroes::kBackendURL);
  s += p::kAntesDoToken;
  s += escaparAtributo(c.TerminalToken);
  s += p::kAntesDoChecked;
  s += checkedSe(c.IniciarComWindows);
  s += p::kAntesDoRotulo;
  s += autostart::textos::kRotulo;
  s += p::kFim;
  return s;
}

// Built on the first call and kept for the life of the process. That works because it depends on
// constants alone; nothing from the configuration or the request may be put in here.
const std::string& paginaTestarBiometria() {
  static const std::string pagina = [] {
    namespace p = pagina_biometria;
    std::string s;
    s += p::kAntesDoSubtitulo;
    s += escaparAtributo(textosLeitores::kPaginaSubtitulo);
    s += p::kAntesDoBotaoGenerico;
    s += escaparAtributo(textosLeitores::kPaginaBotaoGenerico);
    s += p::kAntesDaNotaBotao;
    s += escaparAtributo(textosLeitores::kPaginaBotaoGenerico);
    s += p::kAntesDaNota;
    s += escaparAtributo(textosLeitores::kPaginaNotaGenerico);
    s += p::kAntesDoScript;
    // Script content is not entity-decoded by the browser, so these texts go through literalJS and
    // not escaparAtributo, which would leave visible entities in the messages.
    s += "const NENHUM_DETECTADO = " + literalJS(textosLeitores::kPaginaNenhumDetectado) + ";\n";
    s += "const RESPONDEU_VIA = " + literalJS(textosLeitores::kPaginaRespondeuVia) + ";\n";
    s += p::kScript;
    return s;
  }();
  return pagina;
}

namespace {

// "'sha256-<base64>'" of `texto`, as a policy's source list writes it.
std::string fonteSha256(std::string_view texto) {
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  // SHA-256 of a few kilobytes in memory fails only when OpenSSL itself is
  // broken; the page's element is then refused, which shows at once.
  if (EVP_Digest(texto.data(), texto.size(), resumo, &tamanho, EVP_sha256(), nullptr) != 1) {
    return "'none'";
  }
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero. A 32-byte SHA-256 digest gives 11 groups, so n is 44; the zero is not
  // counted in n and stays out of the result.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(base64, resumo, static_cast<int>(tamanho));
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(base64),
                                                     static_cast<std::size_t>(n)));
}

// The sources of every <elemento> of the page (written without attributes,
// as both pages write them), or empty when it has none.
std::string fontesEmbutidas(std::string_view pagina, std::string_view elemento) {
  const std::string abre = fmt::format("<{}>", elemento);
  const std::string fecha = fmt::format("</{}>", elemento);
  std::string fontes;
  // For <style>a</style><style>b</style> the first pass finds i = 0, inicio = 7 and fim = 8,
  // hashes "a" and moves i to 16, where the second pass finds the next element. The two sources
  // come out separated by a space. The hash covers every character between the tags, line breaks
  // included, as the browser computes it.
  for (std::size_t i = pagina.find(abre); i != std::string_view::npos; i = pagina.find(abre, i)) {
    const std::size_t inicio = i + abre.size();
    const std::size_t fim = pagina.find(fecha, inicio);
    // An element that is never closed ends the search; the sources gathered before it are kept.
    if (fim == std::string_view::npos) break;
    if (!fontes.empty()) fontes += ' ';
    fontes += fonteSha256(pagina.substr(inicio, fim - inicio));
    i = fim + fecha.size();
  }
  return fontes;
}

}  // namespace

// Starts by denying every kind of load and then opens only what the page contains, so a page
// without a script element gets no script-src and runs no script. permissoes holds whole
// directives joined by semicolons, with none at either end. base-uri and frame-ancestors are
// spelled out because they do not fall back to default-src, and neither does form-action, which
// the callers pass.
std::string politicaDaPagina(std::string_view pagina, std::string_view permissoes) {
  std::string p = "default-src 'none'";
  if (auto estilos = fontesEmbutidas(pagina, "style"); !estilos.empty()) {
    p += "; style-src " + estilos;
  }
  if (auto scripts = fontesEmbutidas(pagina, "script"); !scripts.empty()) {
    p += "; script-src " + scripts;
  }
  if (!permissoes.empty()) {
    p += "; ";
    p += permissoes;
  }
  p += "; base-uri 'none'; frame-ancestors 'none'";
  return p;
}

const std::string& politicaPaginaConfig() {
  // The values put into the page are attribute text with < escaped, so the
  // page of an empty record has the same elements as any other.
  static const std::string politica =
      politicaDaPagina(montarPaginaConfig(config::Config{}, 0), "form-action 'self'");
  return politica;
}

// connect-src 'self' is what lets the script's fetch calls reach this listener; without it
// default-src would block them. The page has no form, so form submission is denied.
const std::string& politicaPaginaTestarBiometria() {
  static const std::string politica =
      politicaDaPagina(paginaTestarBiometria(), "connect-src 'self'; form-action 'none'");
  return politica;
}

// The JSON writer's string form is a JavaScript literal too, and it already
// writes <, >, &, U+2028 and U+2029 as escapes: no "</script>" and no line
// break of JavaScript can come out of it.
std::string literalJS(std::string_view s) {
  return json::Escrever(json::Valor(s), json::Forma::Compacta);
}

// ---- handlers ----

void handlerPaginaConfig(const agente::Partes& partes, Resposta& w, const Requisicao&) {
  // Holding the shared pointer keeps this record alive until the page is written, even if a save
  // replaces the current one meanwhile.
  auto c = registroAtualOuVazio(partes.config);
  // A queue that cannot be counted shows as 0 instead of failing the page, so the settings stay
  // reachable.
  const std::int64_t pendentes = agente::Pendentes(partes).value_or(0);
  w.cabecalhos.Definir("Content-Type", kTipoHTML);
  w.cabecalhos.Definir("Content-Security-Policy", politicaPaginaConfig());
  w.status = 200;
  w.corpo = montarPaginaConfig(*c, pendentes);
}

void handlerSalvarConfig(const agente::Partes& partes, Resposta& w, const Requisicao& r) {
  auto campos = lerFormulario(r);
  if (!campos) {
    responderErro(w, "formulário inválido", 400);
    return;
  }
  // A changed copy: whoever holds the current record keeps seeing it whole.
  config::Config nova;
  // Starting from the current record preserves the settings that the form does not carry; the
  // three fields below are then overwritten.
  if (auto atual = partes.config.Atual()) nova = *atual;
  nova.BackendURL = primeiroValor(*campos, "backend_url");
  nova.TerminalToken = primeiroValor(*campos, "terminal_token");
  // Browsers leave an unticked box out of the form, so anything other than "on" counts as off.
  nova.IniciarComWindows = primeiroValor(*campos, "iniciar_com_windows") == "on";
  // Read before Salvar, because nova is moved from there.
  const bool pareado = !nova.TerminalToken.empty();
  if (auto s = partes.config.Salvar(std::move(nova)); !s) {
    logger::Error("falha ao salvar configuração: {}", s.error());
    responderErro(w, "falha ao salvar configuração", 500);
    return;
  }
  // Punches that waited for a token (or for a corrected address) go now,
  // not at the next tick.
  if (pareado) partes.sincronizacao.SincronizarPendentes(partes.config.Atual());
  w.cabecalhos.Definir("Location", "/");
  // 303 makes the browser fetch the page with GET, so reloading it does not post the form again.
  w.status = 303;
  w.corpo.clear();
}

void handlerPaginaTestarBiometria(Resposta& w, const Requisicao&) {
  w.cabecalhos.Definir("Content-Type", kTipoHTML);
  w.cabecalhos.Definir("Content-Security-Policy", politicaPaginaTestarBiometria());
  w.status = 200;
  w.corpo = paginaTestarBiometria();
}

// A failed detection does not fail the request: success stays true, detectados is empty and
// aviso_deteccao carries the reason, which the page adds in parentheses to its "none detected"
// text. The adapters are listed either way, the unavailable ones included, unlike in
// handlerListarLeitores.
void handlerDiagnosticoBiometria(const agente::Partes& partes, Resposta& w, const Requisicao& r) {
  auto detectados = leitores::DetectarDispositivosBiometricos(partes.leitores, r.contexto);
  json::Lista listaDetectados;
  if (detectados) {
    for (const auto& d : *detectados) {
      listaDetectados.emplace_back(json::Objeto{{"nome_amigavel", d.NomeAmigavel},
                                                {"fabricante", d.Fabricante},
                                                {"instance_id", d.InstanceID},
                                                {"status", d.Status}});
    }
  }
  json::Lista adapters;
  for (const auto& a : identificacao::AdaptersBiometricos(partes.adapters)) {
    std::string nome = a->Nome();
    bool disponivel = a->Disponivel();
    adapters.emplace_back(json::Objeto{{"nome", std::move(nome)}, {"disponivel", disponivel}});
  }
  json::Objeto membros{{"detectados", std::move(listaDetectados)},
                       {"adapters", std::move(adapters)}};
  if (!detectados) {
    membros.emplace_back("aviso_deteccao", std::string(textosLeitores::kAvisoDeteccao) +
                                               detectados.error().Mensagem());
  }
  responderJSON(w, 200, mapaComSucesso(true, std::move(membros)));
}

// A failed test is still a 200 with success false and a message, as the page's script expects. On
// success only the unit and the sample's size leave this handler, not the sample.
void handlerTestarCapturaWinBio(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                                contexto::Contexto::Relogio::duration prazo) {
  auto ctx = contexto::Contexto::ComPrazo(r.contexto, prazo);
  auto amostra = leitores::TestarCapturaGenericaWinBio(partes.leitores, ctx);
  ctx->Cancelar();  // released with the handler: the deadline's timer goes now
  if (!amostra) {
    responderJSON(w, 200, mapaComSucesso(false, {{"message", amostra.error().Mensagem()}}));
    return;
  }
  logger::Info(textosLeitores::kLogTesteGenerico, amostra->Unidade, amostra->Tamanho);
  responderJSON(w, 200,
                mapaComSucesso(true, {{"unidade_id", static_cast<std::uint64_t>(amostra->Unidade)},
                                      {"tamanho_amostra", amostra->Tamanho}}));
}

}  // namespace zunaro::server
