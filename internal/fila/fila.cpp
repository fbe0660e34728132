#include "fila/fila.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "json/json.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::fila {

namespace {

// Windows reserves these names for devices whatever extension follows:
// "CON.json" or "nul.tar.json" names a device, not a file.
bool nomeDeDispositivo(std::string_view id) {
  auto igual = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
      if (c != b[i]) return false;
    }
    return true;
  };
  const std::string_view base = id.substr(0, id.find('.'));
  for (std::string_view nome : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (igual(base, nome)) return true;
  }
  if (base.size() < 4 || !(igual(base.substr(0, 3), "COM") || igual(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // A digit, or the superscripts one to three that Windows takes for digits.
  const std::string_view numero = base.substr(3);
  return (numero.size() == 1 && numero[0] >= '0' && numero[0] <= '9') || numero == "\u00b9" ||
         numero == "\u00b2" || numero == "\u00b3";
}

}  // namespace

bool idSimples(std::string_view id) {
  // An id names a file inside the queue folder and nothing else. Ids come
  // back from the files themselves, which can be edited by hand; one holding
  // a separator would make MoverEntregue or RegistrarFalha reach outside the
  // folder. The queue folder must also move between Linux and Windows, so
  // what Windows refuses in a name is refused everywhere: its reserved
  // characters, control characters, device names, and a name ending in a
  // dot or a space (Windows drops those, naming another file).
  if (id.empty()) return false;
  for (char c : id) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  if (id.find_first_of("/\\:<>\"|?*") != std::string_view::npos) return false;
  if (id.back() == '.' || id.back() == ' ') return false;
  return !nomeDeDispositivo(id);
}

namespace {

Erro erroId(std::string_view id) {
  return Erro(fmt::format("id de item inválido: \"{}\"", id));
}

// The extension as the queue defines it: from the last full stop to the end,
// unless a separator follows it. ".json" alone counts, unlike
// std::filesystem's rule for dot files.
bool extensaoJSON(std::string_view nome) {
  const auto ponto = nome.rfind('.');
  if (ponto == std::string_view::npos) return false;
  const auto resto = nome.substr(ponto);
  if (resto.find_first_of("/\\") != std::string_view::npos) return false;
  return resto == ".json";
}

// Names this process is writing right now. Threads of one process that got
// the same clock reading step past each other here instead of all paying
// for a durable write only for all but one to lose the exclusive link.
// Other processes are still kept apart by the link itself.
class Reservas {
 public:
  bool Reservar(const std::string& nome) {
    std::lock_guard trava(mutex_);
    return nomes_.insert(nome).second;
  }
  void Liberar(const std::string& nome) {
    std::lock_guard trava(mutex_);
    nomes_.erase(nome);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> nomes_;
};

Reservas& reservas() {
  static Reservas r;
  return r;
}

}  // namespace

fs::path caminho(const fs::path& dir, std::string_view id) {
  std::string nome(id);
  nome += ".json";
  return dir / arquivo::CaminhoUtf8(nome);
}

Resultado<std::string> serializar(const protecao::Protetor& protetor, const Item& item) {
  if (!tempo::AnoRepresentavel(item.CapturadoEm)) {
    return Falha(Erro(
        fmt::format("serializar item {}: ano de captura fora do intervalo 0 a 9999", item.ID)));
  }
  auto pin = protecao::Proteger(protetor, item.PIN);
  if (!pin) return Falha(Envolver("proteger PIN", pin.error()));

  json::Objeto membros;
  membros.reserve(6);
  membros.emplace_back("id", json::Valor(item.ID));
  membros.emplace_back("matricula", json::Valor(item.Matricula));
  membros.emplace_back("pin", json::Valor(std::move(*pin)));
  membros.emplace_back("capturado_em", json::Valor(tempo::RFC3339ComFracao(item.CapturadoEm)));
  membros.emplace_back("tentativas", json::Valor(item.Tentativas));
  if (!item.UltimoErro.empty()) {
    membros.emplace_back("ultimo_erro", json::Valor(item.UltimoErro));
  }
  return json::Escrever(json::Valor(std::move(membros)), json::Forma::Indentada);
}

Resultado<Item> interpretar(const protecao::Protetor& protetor, std::string_view bytes) {
  auto doc = json::Ler(bytes);
  if (!doc) return Falha(doc.error());

  Item item;
  std::string pinArmazenado;
  // "capturado_em" is kept as text until the end: with duplicate members the
  // last one wins, and only that one has to be a valid date-time.
  std::optional<std::string> capturado;
  Status s = json::ParaCadaMembro(*doc, [&](std::string_view nome, const json::Valor& v) -> Status {
    if (json::MesmoNome(nome, "id")) return json::Atribuir(nome, v, item.ID);
    if (json::MesmoNome(nome, "matricula")) return json::Atribuir(nome, v, item.Matricula);
    if (json::MesmoNome(nome, "pin")) return json::Atribuir(nome, v, pinArmazenado);
    if (json::MesmoNome(nome, "tentativas")) return json::Atribuir(nome, v, item.Tentativas);
    if (json::MesmoNome(nome, "ultimo_erro")) return json::Atribuir(nome, v, item.UltimoErro);
    if (json::MesmoNome(nome, "capturado_em")) {
      if (v.nulo()) return {};
      std::string texto;
      Status a = json::Atribuir(nome, v, texto);
      if (!a) return a;
      capturado = std::move(texto);
      return {};
    }
    return {};
  });
  if (!s) return Falha(s.error());

  if (capturado) {
    auto t = tempo::LerRFC3339(*capturado);
    if (!t) return Falha(Envolver("capturado_em", t.error()));
    item.CapturadoEm = *t;
  }
  auto pin = protecao::Desproteger(protetor, pinArmazenado);
  if (!pin) return Falha(Envolver("recuperar PIN", pin.error()));
  item.PIN = std::move(*pin);
  return item;
}

Status salvar(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
              arquivo::Modo modo, arquivo::Chamadas& chamadas) {
  if (!idSimples(item.ID)) return Falha(erroId(item.ID));
  auto bytes = serializar(protetor, item);
  if (!bytes) return Falha(bytes.error());
  return arquivo::EscreverDuravel(caminho(dir, item.ID), *bytes, modo, std::nullopt, chamadas);
}

Resultado<Item> Enfileirar(const fs::path& dir, const protecao::Protetor& protetor,
                           std::string_view matricula, std::string_view pin,
                           tempo::Instante capturadoEm, arquivo::Chamadas& chamadas) {
  Item item;
  item.Matricula = std::string(matricula);
  item.PIN = std::string(pin);
  item.CapturadoEm = capturadoEm;

  // The clock can return the same reading to two punches, and a zone's
  // repeated hour can give two instants the same local ID. A taken name is
  // never overwritten: the instant moves on by one nanosecond, keeping ID and
  // capture time consistent. The existence check only saves a costly write
  // in the common case; the exclusive link inside salvar is what decides.
  for (;;) {
    item.ID = tempo::FormatoID(item.CapturadoEm);
    const fs::path destino = caminho(dir, item.ID);
    std::error_code ec;
    if (fs::exists(destino, ec) || !reservas().Reservar(arquivo::TextoUtf8(destino))) {
      item.CapturadoEm.utc += tempo::Nanos(1);
      continue;
    }
    Status s = salvar(dir, protetor, item, arquivo::Modo::NaoSubstituir, chamadas);
    reservas().Liberar(arquivo::TextoUtf8(destino));
    if (s) return item;
    if (!s.error().E(std::errc::file_exists)) return Falha(s.error());
    item.CapturadoEm.utc += tempo::Nanos(1);
  }
}

bool nomeDeItem(std::string_view nome) {
  return extensaoJSON(nome);
}

Resultado<Item> LerArquivo(const fs::path& arquivo, const protecao::Protetor& protetor) {
  auto bytes = arquivo::LerTudo(arquivo);
  if (!bytes) return Falha(bytes.error());
  auto item = interpretar(protetor, *bytes);
  if (!item) return Falha(item.error());
  if (!idSimples(item->ID)) return Falha(erroId(item->ID));
  return item;
}

Status ParaCadaItem(const fs::path& dir, const protecao::Protetor& protetor,
                    const std::function<void(const std::string& nome, Item&& item)>& f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
  for (const fs::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
    std::error_code ecTipo;
    if (it->is_directory(ecTipo)) continue;
    const std::string nome = arquivo::TextoUtf8(it->path().filename());
    if (!extensaoJSON(nome)) continue;
    // Vanished, unreadable or unparseable: not this listing's business.
    auto item = LerArquivo(it->path(), protetor);
    if (!item) continue;
    f(nome, std::move(*item));
  }
  if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
  return {};
}

Resultado<std::vector<Item>> Listar(const fs::path& dir, const protecao::Protetor& protetor) {
  std::vector<Item> itens;
  Status s = ParaCadaItem(
      dir, protetor, [&](const std::string&, Item&& item) { itens.push_back(std::move(item)); });
  if (!s) return Falha(s.error());

  // The ID breaks ties only to make the order reproducible.
  std::sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) {
    if (a.CapturadoEm.utc != b.CapturadoEm.utc) return a.CapturadoEm.utc < b.CapturadoEm.utc;
    return a.ID < b.ID;
  });
  return itens;
}

Resultado<std::vector<std::string>> ListarNomes(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
  std::vector<std::string> nomes;
  for (const fs::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
    std::error_code ecTipo;
    if (it->is_directory(ecTipo)) continue;
    std::string nome = arquivo::TextoUtf8(it->path().filename());
    if (!extensaoJSON(nome)) continue;
    nome.resize(nome.size() - 5);
    nomes.push_back(std::move(nome));
  }
  if (ec) return Falha(Erro::DoSistema(ec, fmt::format("ler fila {}", arquivo::TextoUtf8(dir))));
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

Resultado<Item> Ler(const fs::path& dir, const protecao::Protetor& protetor,
                    std::string_view nome) {
  std::string arquivo(nome);
  arquivo += ".json";
  return LerArquivo(dir / arquivo::CaminhoUtf8(arquivo), protetor);
}

Status MoverEntregue(const fs::path& dir, std::string_view id) {
  if (!idSimples(id)) return Falha(erroId(id));
  const fs::path origem = caminho(dir, id);
  const fs::path pasta = dir / arquivo::CaminhoUtf8(kPastaEntregues);
  const fs::path destino = pasta / origem.filename();
  std::error_code ec;
  fs::rename(origem, destino, ec);
  if (ec) {
    // Either the file is gone already or the hidden folder is not there yet.
    // Windows reports a missing folder with its own codes, which MinGW's
    // library does not map to ENOENT: decide by looking, not by the code.
    std::error_code ecExiste;
    if (!fs::exists(origem, ecExiste) && !ecExiste) return {};
    if (auto s = arquivo::CriarPastas(pasta); !s) return s;
    ec.clear();
    fs::rename(origem, destino, ec);
    if (ec && !fs::exists(origem, ecExiste) && !ecExiste) return {};
  }
  if (ec) {
    return Falha(Erro::DoSistema(ec, fmt::format("remover {}", arquivo::TextoUtf8(origem))));
  }
  return {};
}

bool VarrerEntregues(const fs::path& dir, std::size_t maximo) {
  const fs::path pasta = dir / arquivo::CaminhoUtf8(kPastaEntregues);
  std::error_code ec;
  fs::directory_iterator it(pasta, ec);
  if (ec) return true;  // no folder, nothing to sweep
  std::size_t removidos = 0;
  for (const fs::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) return false;
    if (removidos == maximo) return false;
    std::error_code ecRemover;
    // Only what the queue moved there: files. Anything else stays.
    if (!it->is_regular_file(ecRemover) || it->is_symlink(ecRemover)) continue;
    if (fs::remove(it->path(), ecRemover)) ++removidos;
  }
  return !ec;
}

Status ConfirmarRemocoes(const fs::path& dir) {
  return arquivo::SincronizarPasta(dir);
}

std::int64_t Contar(const fs::path& dir, const protecao::Protetor& protetor) {
  auto itens = Listar(dir, protetor);
  if (!itens) return 0;
  return static_cast<std::int64_t>(itens->size());
}

std::int64_t LimparTemporarios(const fs::path& dir, std::chrono::seconds idade) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  const auto limite = fs::file_time_type::clock::now() - idade;
  std::int64_t removidos = 0;
  for (const fs::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) break;
    const std::string nome = arquivo::TextoUtf8(it->path().filename());
    if (!arquivo::EhTemporario(nome)) continue;
    // Only what a write of an item file leaves: ".<id>.json.<hex>.tmp".
    constexpr std::size_t kCauda = 1 + 16 + 4;  // "." + hex digits + ".tmp"
    const std::string_view base = std::string_view(nome).substr(0, nome.size() - kCauda);
    if (!extensaoJSON(base)) continue;
    std::error_code ecTipo;
    if (!it->is_regular_file(ecTipo) || it->is_symlink(ecTipo)) continue;
    const auto quando = it->last_write_time(ecTipo);
    if (ecTipo || quando > limite) continue;
    if (fs::remove(it->path(), ecTipo)) ++removidos;
  }
  return removidos;
}

Status RegistrarFalha(const fs::path& dir, const protecao::Protetor& protetor, const Item& item,
                      std::string_view mensagem, arquivo::Chamadas& chamadas) {
  Item copia = item;
  copia.Tentativas = item.Tentativas + 1;
  copia.UltimoErro = std::string(mensagem);
  if (!idSimples(copia.ID)) return Falha(erroId(copia.ID));

  // A delivered item must not come back. This check and the replace below are
  // not one atomic step; it holds because synchronization passes never
  // overlap, and the queue has no other writer of an existing file.
  std::error_code ec;
  const fs::path destino = caminho(dir, copia.ID);
  if (!fs::exists(destino, ec)) {
    if (ec) {
      return Falha(Erro::DoSistema(ec, fmt::format("verificar {}", arquivo::TextoUtf8(destino))));
    }
    return Falha(Erro::DoSistema(std::make_error_code(std::errc::no_such_file_or_directory),
                                 fmt::format("registrar falha: {}", arquivo::TextoUtf8(destino))));
  }
  return salvar(dir, protetor, copia, arquivo::Modo::Substituir, chamadas);
}

}  // namespace zunaro::fila
