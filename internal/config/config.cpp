#include "config/config.hpp"

#include <utility>

#include "arquivo/arquivo.hpp"
#include "config/padroes.hpp"
#include "pastas/pastas.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNomePasta = "ZunaroPontoAgente";
constexpr std::string_view kNomeArquivo = "config.json";
constexpr std::string_view kNomeTemporario = "config.json.tmp";
constexpr std::string_view kSemProtetor = "configuração: nenhum protetor para o token do terminal";

Resultado<fs::path> subpasta(std::string_view nome) {
  auto dir = Dir();
  if (!dir) return dir;
  fs::path pasta = *dir / nome;
  auto criada = arquivo::CriarPastas(pasta);
  if (!criada) return Falha(criada.error());
  return pasta;
}

Config padrao() {
  Config c;
  c.Porta = padroes::kPorta;
  c.BackendURL = padroes::kBackendURL;
  c.OrigensPermitidas.presente = true;
  for (std::string_view origem : padroes::kOrigensPermitidas) {
    c.OrigensPermitidas.itens.emplace_back(origem);
  }
  c.IniciarComWindows = padroes::kIniciarComWindows;
  c.NivelLog = padroes::kNivelLog;
  return c;
}

// Decodes the file over the defaults. Any error means the whole file is
// ignored: the caller starts again from fresh defaults. A stored token that
// cannot be turned back into the clear one is handed back in `ilegivel`; one
// that could, and was protected under the user's own key, in `protegido`.
Status decodificar(const protecao::Protetor& protetor, std::string_view texto, Config& c,
                   std::string& ilegivel, std::string& protegido) {
  auto documento = json::Ler(texto);
  if (!documento) return Falha(documento.error());
  std::string tokenGuardado;
  auto s = json::ParaCadaMembro(*documento, [&](std::string_view nome, const json::Valor& v) {
    if (json::MesmoNome(nome, "porta")) return json::Atribuir(nome, v, c.Porta);
    if (json::MesmoNome(nome, "backend_url")) return json::Atribuir(nome, v, c.BackendURL);
    if (json::MesmoNome(nome, "terminal_token")) return json::Atribuir(nome, v, tokenGuardado);
    if (json::MesmoNome(nome, "origens_permitidas")) {
      return json::Atribuir(nome, v, c.OrigensPermitidas);
    }
    if (json::MesmoNome(nome, "iniciar_com_windows")) {
      return json::Atribuir(nome, v, c.IniciarComWindows);
    }
    if (json::MesmoNome(nome, "nivel_log")) return json::Atribuir(nome, v, c.NivelLog);
    return Status{};
  });
  if (!s) return s;
  if (!tokenGuardado.empty()) {
    // A token that cannot be read leaves the agent unpaired rather than
    // failing the start-up: loading never fails over the file's content.
    auto claro = protecao::Desproteger(protetor, tokenGuardado);
    if (claro) {
      c.TerminalToken = std::move(*claro);
      // A value under the reserve key is protected afresh, so that it moves
      // to the user's key once that answers again.
      if (protecao::EstaProtegido(tokenGuardado) &&
          !tokenGuardado.starts_with(protecao::kPrefixoReserva)) {
        protegido = std::move(tokenGuardado);
      }
    } else {
      c.TerminalToken.clear();
      ilegivel = std::move(tokenGuardado);
    }
  }
  return {};
}

// `ilegivel`, when given, is written in place of an empty token; `jaProtegido`,
// when given, is the token's protected form already.
Resultado<std::string> serializar(const protecao::Protetor& protetor, const Config& c,
                                  std::string_view ilegivel, std::string_view jaProtegido) {
  // An empty token stays visibly empty: nothing to protect.
  std::string token(c.TerminalToken.empty() ? ilegivel : jaProtegido);
  if (!c.TerminalToken.empty() && jaProtegido.empty()) {
    auto protegido = protecao::Proteger(protetor, c.TerminalToken);
    if (!protegido) return Falha(Envolver("proteger token do terminal", protegido.error()));
    token = std::move(*protegido);
  }
  json::Objeto o;
  o.emplace_back("porta", c.Porta);
  o.emplace_back("backend_url", c.BackendURL);
  o.emplace_back("terminal_token", std::move(token));
  o.emplace_back("origens_permitidas", json::ParaValor(c.OrigensPermitidas));
  o.emplace_back("iniciar_com_windows", c.IniciarComWindows);
  o.emplace_back("nivel_log", c.NivelLog);
  return json::Escrever(json::Valor(std::move(o)), json::Forma::Indentada);
}

}  // namespace

Resultado<fs::path> PastaDeDadosDoUsuario() {
  return pastas::Dados();
}

Resultado<fs::path> Dir() {
  auto base = PastaDeDadosDoUsuario();
  if (!base) return base;
  fs::path dir = *base / kNomePasta;
  auto criada = arquivo::CriarPastas(dir);
  if (!criada) return Falha(criada.error());
  return dir;
}

Resultado<fs::path> LogsDir() {
  return subpasta("logs");
}
Resultado<fs::path> FilaDir() {
  return subpasta("fila_offline");
}

Resultado<fs::path> Armazem::path() {
  auto dir = pasta_();
  if (!dir) return dir;
  return *dir / kNomeArquivo;
}

Resultado<std::shared_ptr<const Config>> Armazem::Carregar() {
  std::lock_guard trava(mutex_);
  auto caminho = path();
  if (!caminho) return Falha(caminho.error());

  if (!protetor_) return Falha(std::string(kSemProtetor));

  Config c = padrao();
  Lido lido;
  if (auto texto = arquivo::LerTudo(*caminho, chamadas_)) {
    if (!decodificar(*protetor_, *texto, c, lido.tokenIlegivel, lido.tokenProtegido)) {
      c = padrao();
      lido = {};
    }
    lido.bytes = std::move(*texto);
  }
  if (c.Porta.empty()) c.Porta = padroes::kPorta;

  atual_ = std::make_shared<const Config>(std::move(c));
  // The key of a token that cannot be read today may come back (a keyring
  // still locked at login): the write-back keeps the stored text, so the next
  // start-up can still read it. A save of a record replaces it.
  auto escrito = salvarSemLock(*atual_, lido);
  if (!escrito) return Falha(escrito.error());
  return atual_;
}

Status Armazem::Salvar(Config nova) {
  std::lock_guard trava(mutex_);
  atual_ = std::make_shared<const Config>(std::move(nova));
  return salvarSemLock(*atual_);
}

std::shared_ptr<const Config> Armazem::Atual() {
  std::lock_guard trava(mutex_);
  return atual_;
}

Status Armazem::salvarSemLock(const Config& c, const Lido& lido) {
  auto caminho = path();
  if (!caminho) return Falha(caminho.error());
  if (!protetor_) return Falha(std::string(kSemProtetor));
  auto bytes = serializar(*protetor_, c, lido.tokenIlegivel, lido.tokenProtegido);
  if (!bytes) return Falha(bytes.error());
  // The file already says exactly this: a rewrite would only cost the
  // start-up its flush to disk.
  if (lido.bytes && *lido.bytes == *bytes) return {};
  return arquivo::EscreverDuravel(*caminho, *bytes, arquivo::Modo::Substituir,
                                  caminho->parent_path() / kNomeTemporario, chamadas_);
}

}  // namespace zunaro::config
