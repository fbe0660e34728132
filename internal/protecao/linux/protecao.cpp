/*
 * Seals and opens texts with a 32-byte key found on first use: in the key file itself, or in the
 * Secret Service item which that file names by id. Without a key file a key is made, kept in the
 * keyring if that is allowed and answers, else in the file, and published without replacing a file
 * already there. When the file points at a keyring that fails, new values go under a reserve key
 * with a file of its own; a value's prefix tells which key opens it. Keyring exchanges go through
 * comLimite, which loads libsecret before starting them.
 */
#include <dlfcn.h>
#include <libsecret/secret.h>  // types only: calls go through the table below
#include <openssl/crypto.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "arquivo/arquivo.hpp"
#include "contexto/executar.hpp"
#include "pastas/pastas.hpp"
#include "protecao/cifra.hpp"
#include "protecao/linux/protecao.hpp"
#include "tardio/linux/glib.hpp"
#include "tardio/linux/simbolos.hpp"

namespace zunaro::protecao {

namespace fs = std::filesystem;
using cifra::Chave;

namespace {

// The trailing spaces are part of the format: 5 + 8 bytes come before a key in the file, 5 + 9
// before a keyring id.
constexpr std::string_view kCabecalho = "zpk1 ";
constexpr std::string_view kModoArquivo = "arquivo ";
constexpr std::string_view kModoChaveiro = "chaveiro ";
// Appended to the key file's name to give the reserve key's file.
constexpr std::string_view kSufixoReserva = "-reserva";
// A failed lookup is not repeated on every value of a listing.
constexpr auto kEsperaAposFalha = std::chrono::seconds(10);

// ---- Secret Service ----------------------------------------------------------

const SecretSchema kEsquema = {"br.com.morvedi.ZunaroPontoAgente",
                               SECRET_SCHEMA_NONE,
                               {
                                   {"uso", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                               },
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};

// libsecret, and GLib with it, loaded at the first exchange with the
// Secret Service: most agents keep their key in the file and never need it.
constexpr const char* kBibliotecaChaveiro = "libsecret-1.so.0";

// decltype only takes the types from the header, without referring to the functions, so these
// declarations do not make the program link against libsecret.
struct FuncoesChaveiro {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_service_search_sync) service_search_sync = nullptr;
  decltype(&secret_item_get_locked) item_get_locked = nullptr;
  decltype(&secret_item_get_secret) item_get_secret = nullptr;
  decltype(&secret_item_create_sync) item_create_sync = nullptr;
  decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
  decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
};

// Null until carregarChaveiro fills it. comLimite calls that before it starts an exchange, so
// buscar, guardar and apagar use the pointers unchecked; running them without that step would call
// through null.
FuncoesChaveiro chaveiro;

// Loads libsecret once (never unloaded); the loader's error otherwise, and
// every later call says the same.
const std::string& carregarChaveiro() {
  static const std::string erro = [] {
    void* h = dlopen(kBibliotecaChaveiro, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr) {
      const char* msg = dlerror();
      return std::string(msg ? msg : "carregar libsecret");
    }
    tardio::Simbolos ligar(h, tardio::glib::Ligar(h));
    FuncoesChaveiro f;
    ligar(f.service_get_sync, "secret_service_get_sync");
    ligar(f.service_search_sync, "secret_service_search_sync");
    ligar(f.item_get_locked, "secret_item_get_locked");
    ligar(f.item_get_secret, "secret_item_get_secret");
    ligar(f.item_create_sync, "secret_item_create_sync");
    ligar(f.item_delete_sync, "secret_item_delete_sync");
    ligar(f.value_get, "secret_value_get");
    ligar(f.value_new, "secret_value_new");
    ligar(f.value_unref, "secret_value_unref");
    ligar(f.collection_for_alias_sync, "secret_collection_for_alias_sync");
    ligar(f.collection_get_locked, "secret_collection_get_locked");
    // One missing function rejects the library as a whole: f is dropped and chaveiro keeps its
    // nulls, so a half-filled table is never seen.
    if (!ligar.Ausente().empty()) {
      return fmt::format("{}: função {} ausente", kBibliotecaChaveiro, ligar.Ausente());
    }
    chaveiro = f;
    return std::string();
  }();
  return erro;
}

// Ausente is a keyring that answered but has no such item; Indisponivel covers one that failed, is
// locked or gave no answer in time. doChaveiro takes both as failures and passes motivo on.
enum class Situacao { Ok, Indisponivel, Ausente };

struct RespostaChaveiro {
  Situacao situacao = Situacao::Indisponivel;
  std::string valor;   // the key in base64 (lookup) or nothing
  std::string motivo;  // why it is unavailable
};

namespace glib = tardio::glib;
using glib::ErroG;
using glib::Objeto;
using glib::Saida;
using glib::Tabela;
struct SoltarValor {
  void operator()(SecretValue* v) const noexcept {
    if (v) chaveiro.value_unref(v);
  }
};
struct SoltarLista {
  void operator()(GList* l) const noexcept {
    if (l) glib::F().list_free_full(l, glib::F().object_unref);
  }
};
using Valor = std::unique_ptr<SecretValue, SoltarValor>;
using Lista = std::unique_ptr<GList, SoltarLista>;

RespostaChaveiro indisponivel(std::string motivo) {
  return {Situacao::Indisponivel, {}, std::move(motivo)};
}
// e can be null after a failed call: secret_collection_for_alias_sync, for one, returns null with
// no error when there is no default collection.
RespostaChaveiro indisponivel(std::string_view onde, const GError* e) {
  return indisponivel(fmt::format("{}: {}", onde, e ? e->message : "sem resposta"));
}

// The table borrows its keys and values, as hash_table_new sets no function to free them; id must
// therefore outlive the table. The casts only satisfy GLib's void* parameters.
Tabela atributos(const std::string& id) {
  const auto& g = glib::F();
  Tabela t(g.hash_table_new(g.str_hash, g.str_equal));
  g.hash_table_insert(t.get(), const_cast<char*>("uso"), const_cast<char*>("chave-protecao"));
  g.hash_table_insert(t.get(), const_cast<char*>("id"), const_cast<char*>(id.c_str()));
  return t;
}

// Without a session bus the library would try to launch one.
bool haSessaoDBus() {
  const char* endereco = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (endereco && *endereco) return true;
  // With the variable unset, D-Bus clients try the socket "bus" in the runtime folder, so its
  // presence counts as a session too.
  auto runtime = pastas::Execucao();
  if (!runtime) return false;
  std::error_code ec;
  return fs::exists(*runtime / "bus", ec);
}

// No flag asks for an unlock, so a locked item or collection never prompts:
// it is reported as unavailable.
RespostaChaveiro buscar(const std::string& id, GCancellable* cancelar) {
  ErroG erro;
  Objeto<SecretService> servico(
      chaveiro.service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancelar, Saida(erro)));
  if (!servico) return indisponivel("conectar ao chaveiro", erro.get());
  Tabela attrs = atributos(id);
  Lista itens(chaveiro.service_search_sync(
      servico.get(), &kEsquema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancelar,
      Saida(erro)));
  // A null list means either a failure or no match, so the error has to be looked at first;
  // otherwise a broken search would pass for a missing key.
  if (erro) return indisponivel("procurar no chaveiro", erro.get());
  if (!itens) return {Situacao::Ausente, {}, "chave não encontrada no chaveiro"};
  auto* item = static_cast<SecretItem*>(itens->data);
  if (chaveiro.item_get_locked(item)) return indisponivel("o chaveiro está bloqueado");
  Valor valor(chaveiro.item_get_secret(item));
  if (!valor) return indisponivel("o chaveiro não entregou a chave");
  gsize tamanho = 0;
  // dados belongs to valor, so the text is copied, by its length, before valor is released on
  // return.
  const gchar* dados = chaveiro.value_get(valor.get(), &tamanho);
  return {Situacao::Ok, std::string(dados, tamanho), {}};
}

RespostaChaveiro guardar(const std::string& id, const std::string& valorBase64,
                         GCancellable* cancelar) {
  ErroG erro;
  Objeto<SecretService> servico(
      chaveiro.service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancelar, Saida(erro)));
  if (!servico) return indisponivel("conectar ao chaveiro", erro.get());
  Objeto<SecretCollection> colecao(chaveiro.collection_for_alias_sync(
      servico.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancelar, Saida(erro)));
  if (!colecao) return indisponivel("abrir a coleção padrão do chaveiro", erro.get());
  // Creating an item here would need an unlock, and so perhaps a prompt; criar falls back to the
  // key file instead.
  if (chaveiro.collection_get_locked(colecao.get()))
    return indisponivel("o chaveiro está bloqueado");
  Tabela attrs = atributos(id);
  Valor valor(chaveiro.value_new(valorBase64.c_str(), -1, "text/plain"));
  Objeto<SecretItem> item(chaveiro.item_create_sync(
      colecao.get(), &kEsquema, attrs.get(), "Zunaro Ponto Agente — chave de proteção", valor.get(),
      SECRET_ITEM_CREATE_NONE, cancelar, Saida(erro)));
  if (!item) return indisponivel("guardar no chaveiro", erro.get());
  return {Situacao::Ok, {}, {}};
}

// Clears away the item of a key file that criar could not publish. Secrets are not loaded, as
// deleting needs only the item, and criar ignores the answer.
RespostaChaveiro apagar(const std::string& id, GCancellable* cancelar) {
  ErroG erro;
  Objeto<SecretService> servico(
      chaveiro.service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancelar, Saida(erro)));
  if (!servico) return indisponivel("conectar ao chaveiro", erro.get());
  Tabela attrs = atributos(id);
  Lista itens(chaveiro.service_search_sync(servico.get(), &kEsquema, attrs.get(), SECRET_SEARCH_ALL,
                                           cancelar, Saida(erro)));
  for (GList* l = itens.get(); l; l = l->next) {
    chaveiro.item_delete_sync(static_cast<SecretItem*>(l->data), cancelar, nullptr);
  }
  return {Situacao::Ok, {}, {}};
}

// Runs one exchange with the Secret Service on a helper thread and gives up
// after `limite`: a service that hangs must not hold up the caller. An
// exchange that outlives its limit is cancelled and left to finish on its
// own (contexto::ExecutarAte says why nobody joins it).
template <class F>
RespostaChaveiro comLimite(std::chrono::milliseconds limite, F trabalho) {
  if (!haSessaoDBus()) return indisponivel("sem sessão D-Bus");
  if (const std::string& e = carregarChaveiro(); !e.empty()) return indisponivel(e);
  // Shared with the exchange, which may outlive this call.
  auto cancelar = std::make_shared<glib::Objeto<GCancellable>>(glib::F().cancellable_new());
  auto prazo = contexto::Contexto::ComPrazo(nullptr, limite);
  // trabalho moves into the exchange and may still run after the caller has returned, so it must
  // hold what it uses by value; the callers capture id and base64 as copies.
  auto executada = contexto::ExecutarAte(
      prazo, [cancelar, trabalho = std::move(trabalho)]() mutable -> RespostaChaveiro {
        return trabalho(cancelar->get());
      });
  prazo->Cancelar();  // releases the deadline's timer
  if (!executada) {
    return indisponivel(
        fmt::format("iniciar consulta ao chaveiro: {}", executada.error().Mensagem()));
  }
  // The outer result fails when the exchange could not start; an empty inner one means it started
  // but did not finish in time.
  if (!*executada) {
    glib::F().cancellable_cancel(cancelar->get());
    return indisponivel("o chaveiro não respondeu a tempo");
  }
  return std::move(**executada);
}

// ---- key file ------------------------------------------------------------------

std::string idAleatorio() {
  std::uint8_t b[16];
  if (!cifra::Aleatorio(b, sizeof b)) {
    // RAND_bytes failing leaves us without keys anyway; the id only has to be
    // unique among this user's items.
    return fmt::format("{:x}-{:x}", static_cast<unsigned>(::getpid()),
                       std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

// Accepts exactly 32 decoded bytes, which is 44 characters of base64, so a truncated key is
// refused instead of being filled up with zeros. The decoded text is wiped once copied.
std::optional<Chave> chaveDeBase64(std::string_view texto) {
  auto bytes = cifra::DeBase64(texto);
  if (!bytes || bytes->size() != cifra::kTamanhoChave) return std::nullopt;
  Chave c{};
  std::copy(bytes->begin(), bytes->end(), c.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return c;
}

// "zpk1 arquivo <base64 key>" (line ends already removed) -> the key.
std::optional<Chave> chaveDoArquivo(std::string_view t) {
  if (!t.starts_with(kCabecalho)) return std::nullopt;
  t.remove_prefix(kCabecalho.size());
  if (!t.starts_with(kModoArquivo)) return std::nullopt;
  return chaveDeBase64(t.substr(kModoArquivo.size()));
}

// Removes as many line ends as there are, so "x\r\n" gives "x"; spaces stay and make the base64
// invalid. The view still points into the caller's text.
std::string_view semFimDeLinha(std::string_view t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// Keeps each key in memory once it has been found. The methods are const for callers; the mutable
// caches behind them are guarded by one mutex per key.
class ProtetorLinux final : public Protetor {
 public:
  // The reserve file sits beside the key file: "chave-protecao" gives "chave-protecao-reserva".
  explicit ProtetorLinux(Opcoes opcoes)
      : opcoes_(std::move(opcoes)),
        arquivoReserva_(opcoes_.arquivoChave.string() + std::string(kSufixoReserva)) {}
  ~ProtetorLinux() override {
    if (chave_) OPENSSL_cleanse(chave_->data(), chave_->size());
    if (reserva_) OPENSSL_cleanse(reserva_->data(), reserva_->size());
  }

  // Tries the user's key, then the reserve key. The prefix passed to Selar is both stored and
  // authenticated, and Desproteger chooses the key by it.
  Resultado<std::string> Proteger(std::string_view claro) const override {
    auto chave = obterChave();
    if (chave.chave) return cifra::Selar(*chave.chave, claro, kPrefixo);
    // An invalid or unreadable key file stays an error: only a keyring failure, which may pass,
    // leads to the reserve key.
    if (!chave.noChaveiro) return Falha(Envolver("proteger valor", chave.chave.error()));
    // The user's key is in a keyring that does not answer today. The value
    // is stored now, under the reserve key, rather than refused.
    auto reserva = obterReserva(true);
    if (!reserva) {
      return Falha(Envolver(fmt::format("proteger valor: {}", chave.chave.error().Mensagem()),
                            reserva.error()));
    }
    return cifra::Selar(*reserva, claro, kPrefixoReserva);
  }

  Resultado<std::string> Desproteger(std::string_view protegido) const override {
    if (protegido.starts_with(kPrefixoReserva)) {
      auto reserva = obterReserva(false);
      if (!reserva) return Falha(Envolver("desproteger valor", reserva.error()));
      return cifra::Abrir(*reserva, protegido, kPrefixoReserva);
    }
    auto chave = obterChave();
    if (!chave.chave) return Falha(Envolver("desproteger valor", chave.chave.error()));
    return cifra::Abrir(*chave.chave, protegido, kPrefixo);
  }

 private:
  // The user's key, or why it is not available; `noChaveiro` tells that the
  // key file points at the Secret Service, so the failure is the keyring's.
  struct Obtida {
    Resultado<Chave> chave;
    bool noChaveiro = false;
  };

  // m_ stays locked through resolver, so threads that arrive together wait for one lookup instead
  // of each starting its own, for as long as the keyring exchanges take.
  Obtida obterChave() const {
    std::lock_guard trava(m_);
    if (chave_) return {*chave_, false};
    const auto agora = std::chrono::steady_clock::now();
    // The remembered failure comes back with its noChaveiro flag, so during the wait Proteger
    // still goes on to the reserve key.
    if (ultimoErro_ && agora - quandoFalhou_ < kEsperaAposFalha) {
      return {Falha(*ultimoErro_), falhaNoChaveiro_};
    }
    bool noChaveiro = false;
    auto r = resolver(noChaveiro);
    if (r) {
      chave_ = *r;
      ultimoErro_.reset();
      return {*r, false};
    }
    ultimoErro_ = r.error();
    falhaNoChaveiro_ = noChaveiro;
    // agora was read before resolver ran, so the ten seconds count from the start of the attempt:
    // one that failed after 3 s can be repeated 7 s later.
    quandoFalhou_ = agora;
    return {std::move(r), noChaveiro};
  }

  Resultado<Chave> resolver(bool& noChaveiro) const {
    const fs::path& arquivo = opcoes_.arquivoChave;
    // Two rounds: if another process publishes the file between our read and
    // our write, its choice is the one to follow.
    for (int rodada = 0; rodada < 2; ++rodada) {
      auto conteudo = arquivo::LerTudo(arquivo);
      if (conteudo) return interpretar(*conteudo, noChaveiro);
      if (!conteudo.error().E(std::errc::no_such_file_or_directory)) {
        return Falha(Envolver("ler chave de proteção", conteudo.error()));
      }
      auto criada = criar(noChaveiro);
      // file_exists means someone else published first, and the second round reads that file.
      // After success or another error there is nothing to repeat.
      if (criada || !criada.error().E(std::errc::file_exists)) return criada;
    }
    return Falha(Erro("chave de proteção: o arquivo de chave mudou durante a leitura"));
  }

  // Takes either form of the line: a key in the file, or the id of a keyring item. A keyring line
  // with an empty id falls through and is reported as an invalid file.
  Resultado<Chave> interpretar(std::string conteudo, bool& noChaveiro) const {
    std::string_view t = semFimDeLinha(conteudo);
    std::optional<Chave> chave = chaveDoArquivo(t);
    if (!chave && t.starts_with(kCabecalho) &&
        t.substr(kCabecalho.size()).starts_with(kModoChaveiro)) {
      std::string id(t.substr(kCabecalho.size() + kModoChaveiro.size()));
      if (!id.empty()) {
        noChaveiro = true;
        return doChaveiro(id);
      }
    }
    // t points into conteudo, so it must not be used after this wipe; chave is a copy.
    OPENSSL_cleanse(conteudo.data(), conteudo.size());
    if (!chave) {
      return Falha(Erro(
          fmt::format("chave de proteção: arquivo inválido: {}", opcoes_.arquivoChave.string())));
    }
    return *chave;
  }

  // The reserve key, read from its file; with `criar`, made and published
  // exclusively when the file does not exist yet. Reading never creates it:
  // a value under the reserve key without the file cannot be opened anyway.
  Resultado<Chave> obterReserva(bool criar) const {
    std::lock_guard trava(mReserva_);
    if (reserva_) return *reserva_;
    for (int rodada = 0; rodada < 2; ++rodada) {
      auto conteudo = arquivo::LerTudo(arquivoReserva_);
      if (conteudo) {
        auto chave = chaveDoArquivo(semFimDeLinha(*conteudo));
        OPENSSL_cleanse(conteudo->data(), conteudo->size());
        if (!chave) {
          return Falha(Erro(fmt::format("chave de proteção de reserva: arquivo inválido: {}",
                                        arquivoReserva_.string())));
        }
        reserva_ = *chave;
        return *chave;
      }
      if (!conteudo.error().E(std::errc::no_such_file_or_directory) || !criar) {
        return Falha(Envolver("ler chave de proteção de reserva", conteudo.error()));
      }
      auto criada = criarReserva();
      if (criada) {
        reserva_ = *criada;
        return *criada;
      }
      if (!criada.error().E(std::errc::file_exists)) return criada;
      // Someone else published theirs first: read it.
    }
    return Falha(Erro("chave de proteção de reserva: o arquivo mudou durante a leitura"));
  }

  // Written in the key-in-file form whatever the options say, since this key has to work while the
  // keyring does not.
  Resultado<Chave> criarReserva() const {
    if (auto s = arquivo::CriarPastas(arquivoReserva_.parent_path()); !s) {
      return Falha(Envolver("criar chave de proteção de reserva", s.error()));
    }
    Chave chave{};
    if (auto s = cifra::Aleatorio(chave.data(), chave.size()); !s) {
      return Falha(Envolver("criar chave de proteção de reserva", s.error()));
    }
    std::string base64 =
        cifra::Base64(std::string_view(reinterpret_cast<const char*>(chave.data()), chave.size()));
    std::string conteudo = fmt::format("{}{}{}\n", kCabecalho, kModoArquivo, base64);
    OPENSSL_cleanse(base64.data(), base64.size());
    auto s = arquivo::EscreverDuravel(arquivoReserva_, conteudo, arquivo::Modo::NaoSubstituir);
    OPENSSL_cleanse(conteudo.data(), conteudo.size());
    if (!s) {
      OPENSSL_cleanse(chave.data(), chave.size());
      // Passed on as it came: obterReserva looks for this code to read the file that got there
      // first.
      if (s.error().E(std::errc::file_exists)) return Falha(s.error());
      return Falha(Envolver("criar chave de proteção de reserva", s.error()));
    }
    return chave;
  }

  Resultado<Chave> doChaveiro(const std::string& id) const {
    // With the keyring switched off the key file is left as it is and no new key is made.
    // noChaveiro is already set by then, so Proteger uses the reserve key.
    if (!opcoes_.usarChaveiro) {
      return Falha(
          Erro("chave de proteção: a chave está no chaveiro do sistema, que não foi usado"));
    }
    RespostaChaveiro r =
        comLimite(opcoes_.limiteChaveiro, [id](GCancellable* c) { return buscar(id, c); });
    if (r.situacao == Situacao::Ok) {
      auto chave = chaveDeBase64(r.valor);
      OPENSSL_cleanse(r.valor.data(), r.valor.size());
      if (chave) return *chave;
      return Falha(Erro("chave de proteção: valor inválido no chaveiro do sistema"));
    }
    // A missing item ends here as well; replacing the key would leave values sealed under it
    // unreadable.
    return Falha(
        Erro(fmt::format("chave de proteção: chaveiro do sistema indisponível: {}", r.motivo)));
  }

  // Makes the key, offers it to the keyring and only then publishes the file, so the file names an
  // item only after the keyring has confirmed it.
  Resultado<Chave> criar(bool& noChaveiro) const {
    const fs::path& arquivo = opcoes_.arquivoChave;
    if (auto s = arquivo::CriarPastas(arquivo.parent_path()); !s) {
      return Falha(Envolver("criar chave de proteção", s.error()));
    }
    Chave chave{};
    if (auto s = cifra::Aleatorio(chave.data(), chave.size()); !s) {
      return Falha(Envolver("criar chave de proteção", s.error()));
    }
    std::string base64 =
        cifra::Base64(std::string_view(reinterpret_cast<const char*>(chave.data()), chave.size()));

    std::string conteudo;
    std::optional<std::string> idNoChaveiro;
    if (opcoes_.usarChaveiro) {
      std::string id = idAleatorio();
      // A keyring that is locked, absent or too slow is no error here: idNoChaveiro stays empty
      // and the key goes into the file.
      RespostaChaveiro r = comLimite(
          opcoes_.limiteChaveiro, [id, base64](GCancellable* c) { return guardar(id, base64, c); });
      if (r.situacao == Situacao::Ok) {
        idNoChaveiro = id;
        conteudo = fmt::format("{}{}{}\n", kCabecalho, kModoChaveiro, id);
      }
    }
    if (!idNoChaveiro) conteudo = fmt::format("{}{}{}\n", kCabecalho, kModoArquivo, base64);
    OPENSSL_cleanse(base64.data(), base64.size());

    // Published whole or not at all, and never over a file someone else
    // published first.
    auto s = arquivo::EscreverDuravel(arquivo, conteudo, arquivo::Modo::NaoSubstituir);
    OPENSSL_cleanse(conteudo.data(), conteudo.size());
    if (!s) {
      // Without a published file nothing refers to this id, so the item is taken out again.
      if (idNoChaveiro) {
        comLimite(opcoes_.limiteChaveiro,
                  [id = *idNoChaveiro](GCancellable* c) { return apagar(id, c); });
      }
      if (s.error().E(std::errc::file_exists)) return Falha(s.error());
      return Falha(Envolver("criar chave de proteção", s.error()));
    }
    if (idNoChaveiro) {
      // The key must come back from where every later run will look for it.
      noChaveiro = true;
      // If it does not, the file stays and the key is reported as unavailable, although chave
      // holds it: nothing gets sealed under a key that later runs might not find.
      return doChaveiro(*idNoChaveiro);
    }
    return chave;
  }

  // Declared before arquivoReserva_, whose initial value is built from it; members are initialised
  // in this order.
  const Opcoes opcoes_;
  const fs::path arquivoReserva_;
  mutable std::mutex m_;  // guards the user's key and the last failure
  mutable std::optional<Chave> chave_;
  // Set together with falhaNoChaveiro_ and quandoFalhou_, which mean something only while this
  // holds an error; success clears it.
  mutable std::optional<Erro> ultimoErro_;
  mutable bool falhaNoChaveiro_ = false;
  mutable std::chrono::steady_clock::time_point quandoFalhou_{};
  mutable std::mutex mReserva_;  // guards reserva_; never held with m_
  mutable std::optional<Chave> reserva_;
};

}  // namespace

Resultado<fs::path> ArquivoChavePadrao() {
  auto base = pastas::Configuracao();
  if (!base) return Falha(base.error());
  return *base / "zunaro-ponto-agente" / "chave-protecao";
}

// Reads nothing yet: a bad key file or a silent keyring shows at the first value. With an empty
// path the reserve file would become "-reserva" in the working folder.
Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema(Opcoes opcoes) {
  if (opcoes.arquivoChave.empty()) return Falha(Erro("protetor: arquivo de chave não informado"));
  return std::shared_ptr<const Protetor>(std::make_shared<ProtetorLinux>(std::move(opcoes)));
}

Resultado<std::shared_ptr<const Protetor>> ProtetorDoSistema() {
  auto arquivo = ArquivoChavePadrao();
  if (!arquivo) return Falha(arquivo.error());
  Opcoes o;
  o.arquivoChave = std::move(*arquivo);
  return ProtetorDoSistema(std::move(o));
}

}  // namespace zunaro::protecao
