/*
 * Keeps routes in registration order and picks one per request by method and decoded path.
 * Registrar turns each pattern into a Rota; achar then scans the whole list for both Imediato,
 * which decides whether the handler may stay on the I/O thread, and Servir, which runs it or
 * writes a 404 or 405. Routes live in a vector that achar points into, so registering another may
 * invalidate a pointer it returned. dividirAlvo separately splits and decodes a request target.
 */
#include "server/transporte/roteador.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "erro/ascii.hpp"

namespace zunaro::server {

void Roteador::Registrar(std::string_view padrao, Handler h) {
  auto espaco = padrao.find(' ');
  Rota r;
  r.metodo = std::string(padrao.substr(0, espaco));
  std::string_view caminho = padrao.substr(espaco + 1);
  // Only the 3 characters "{$}" are cut, keeping the slash: "GET /{$}" is stored as "/" and
  // compared for equality, where "GET /" would be a prefix of every path.
  if (caminho.ends_with("/{$}")) {
    r.caminho = std::string(caminho.substr(0, caminho.size() - 3));
    r.tipo = Tipo::Raiz;
  } else if (caminho.ends_with('/')) {
    r.caminho = std::string(caminho);
    r.tipo = Tipo::Prefixo;
  } else {
    r.caminho = std::string(caminho);
    r.tipo = Tipo::Exato;
  }
  r.handler = std::move(h);
  rotas_.push_back(std::move(r));
}

bool Roteador::casa(const Rota& rota, std::string_view caminho) {
  switch (rota.tipo) {
    case Tipo::Exato:
    case Tipo::Raiz:
      return caminho == rota.caminho;
    case Tipo::Prefixo:
      return caminho.starts_with(rota.caminho);
  }
  return false;
}

void Roteador::RegistrarImediato(std::string_view padrao, Handler h, std::function<bool()> quando) {
  Registrar(padrao, std::move(h));
  // Relies on Registrar having just appended the route at the end.
  rotas_.back().imediato = true;
  rotas_.back().quando = std::move(quando);
}

const Roteador::Rota* Roteador::achar(const Requisicao& r,
                                      std::vector<std::string>* permitidos) const {
  // The most specific match wins: an exact path before a prefix, a longer
  // prefix before a shorter one.
  const Rota* melhor = nullptr;
  for (const auto& rota : rotas_) {
    if (!casa(rota, r.caminho)) continue;
    // Gathered before the method test, so routes that cannot serve this request still count
    // towards Allow.
    if (permitidos) {
      permitidos->push_back(rota.metodo);
      if (rota.metodo == "GET") permitidos->emplace_back("HEAD");
    }
    bool serve = rota.metodo == r.metodo || (rota.metodo == "GET" && r.metodo == "HEAD");
    if (!serve) continue;
    auto peso = [](const Rota& x) {
      return x.tipo == Tipo::Prefixo ? x.caminho.size() : std::string::npos;
    };
    // Exact routes weigh npos, above any prefix length. The comparison is strict, so between equal
    // weights the route registered first stays.
    if (melhor == nullptr || peso(rota) > peso(*melhor)) melhor = &rota;
  }
  return melhor;
}

bool Roteador::Imediato(const Requisicao& r) const {
  const Rota* rota = achar(r, nullptr);
  // With no route, Servir only writes its own error answer and runs no handler.
  if (rota == nullptr) return true;
  return rota->imediato && (!rota->quando || rota->quando());
}

void Roteador::Servir(Resposta& w, const Requisicao& r) const {
  if (const Rota* melhor = achar(r, nullptr)) {
    melhor->handler(w, r);
    return;
  }
  // The methods the path does have are only asked for when none serves.
  std::vector<std::string> permitidos;
  achar(r, &permitidos);
  if (permitidos.empty()) {
    responderErro(w, "404 page not found", 404);
    return;
  }
  std::sort(permitidos.begin(), permitidos.end());
  // unique drops only adjacent repeats, hence the sort before it. Routes for GET and POST give
  // "GET, HEAD, POST".
  permitidos.erase(std::unique(permitidos.begin(), permitidos.end()), permitidos.end());
  responderErro(w, "Method Not Allowed", 405);
  w.cabecalhos.Definir("Allow", fmt::format("{}", fmt::join(permitidos, ", ")));
}

Handler Roteador::ComoHandler() const {
  return [this](Resposta& w, const Requisicao& r) { Servir(w, r); };
}

namespace {

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool dividirAlvo(std::string_view alvo, std::string& caminho, std::string& consulta) {
  if (ascii::ComecaSemCaixa(alvo, "http://") || ascii::ComecaSemCaixa(alvo, "https://")) {
    auto autoridade = alvo.find("//") + 2;
    auto barra = alvo.find_first_of("/?", autoridade);
    alvo = barra == std::string_view::npos ? std::string_view("/") : alvo.substr(barra);
    if (alvo.front() == '?') {
      consulta = std::string(alvo.substr(1));
      caminho = "/";
      return true;
    }
  } else if (alvo == "*") {
    caminho = "*";
    consulta.clear();
    return true;
  } else if (alvo.empty() || alvo.front() != '/') {
    return false;
  }
  // Split before decoding, so an escaped "%3F" stays in the path as a question mark.
  auto interrogacao = alvo.find('?');
  std::string_view bruto = alvo.substr(0, interrogacao);
  consulta = interrogacao == std::string_view::npos ? std::string()
                                                    : std::string(alvo.substr(interrogacao + 1));
  caminho.clear();
  for (std::size_t i = 0; i < bruto.size(); ++i) {
    if (bruto[i] != '%') {
      caminho += bruto[i];
      continue;
    }
    // Both digits must exist: "/a%4" fails here. On failure caminho may already hold part of the
    // path.
    if (i + 2 >= bruto.size()) return false;
    int alto = valorHex(bruto[i + 1]), baixo = valorHex(bruto[i + 2]);
    if (alto < 0 || baixo < 0) return false;
    // For example "%2F" gives 2 * 16 + 15 = 47, a slash.
    caminho += static_cast<char>(alto * 16 + baixo);
    i += 2;
  }
  return true;
}

}  // namespace zunaro::server
