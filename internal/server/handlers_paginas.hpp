#pragma once
// The two local pages of the settings listener and the endpoints the reader
// test page calls: "GET /" and "POST /config" (settings), "GET
// /testar_biometria" (reader test page), "GET /diagnostico_biometria" and
// "POST /testar_captura_winbio" (the platform's reader facility, see
// leitores). All of them run on worker threads and may block.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agente/partes.hpp"
#include "config/config.hpp"
#include "contexto/contexto.hpp"
#include "server/formulario.hpp"
#include "server/http.hpp"

namespace zunaro::server {

// How long the generic capture test waits for a finger.
inline constexpr std::chrono::seconds kPrazoTesteGenerico{15};

void handlerPaginaConfig(const agente::Partes& partes, Resposta& w, const Requisicao& r);
void handlerSalvarConfig(const agente::Partes& partes, Resposta& w, const Requisicao& r);
// The same bytes for everyone: needs none of the agent's parts.
void handlerPaginaTestarBiometria(Resposta& w, const Requisicao& r);
void handlerDiagnosticoBiometria(const agente::Partes& partes, Resposta& w, const Requisicao& r);
// The deadline is an argument so tests need not wait 15 s.
void handlerTestarCapturaWinBio(const agente::Partes& partes, Resposta& w, const Requisicao& r,
                                contexto::Contexto::Relogio::duration prazo = kPrazoTesteGenerico);

// ---- pieces, visible for tests ----

// "checked" for true, "" for false.
std::string checkedSe(bool marcado);
// Text made safe inside a double- or single-quoted HTML attribute value (and
// element text): & < > " ' become character references.
std::string escaparAtributo(std::string_view texto);
// A JavaScript string literal holding `s` (bytes that are not UTF-8 become
// U+FFFD), safe inside a <script> element.
std::string literalJS(std::string_view s);
// The settings page for a record and a number of pending punches.
std::string montarPaginaConfig(const config::Config& c, std::int64_t pendentes);
// The reader test page; the same bytes on every call.
const std::string& paginaTestarBiometria();
// The Content-Security-Policy of a page that loads nothing and runs only its
// own inline <style> and <script> elements, each allowed by the SHA-256 of
// its text as the page holds it, so that page and policy cannot drift apart
// (no 'unsafe-inline'). `permissoes` adds what the page does besides, such as
// its fetches or where its form goes. Framing is forbidden.
std::string politicaDaPagina(std::string_view pagina, std::string_view permissoes);
// The policies the two pages are served with, worked out once.
const std::string& politicaPaginaConfig();
const std::string& politicaPaginaTestarBiometria();

}  // namespace zunaro::server
