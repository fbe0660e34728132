/*
 * Gives a test its own surroundings: unique folders deleted on destruction, variables restored on
 * destruction, and a filtered copy of the environment. Folder creation and changes to variables go
 * through the functions of apoio/sistema.hpp, which keeps platform calls out of this code. File
 * system errors land in an error_code that is not reported, so a caller sees a failed folder only
 * as an empty path.
 */
#include "apoio/ambiente.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apoio/sistema.hpp"

namespace zunaro::apoio {

namespace fs = std::filesystem;

PastaTemporaria::PastaTemporaria(std::string_view prefixo) {
  std::error_code ec;
  const fs::path temporaria = fs::temp_directory_path(ec);
  if (!ec) caminho_ = NovaPastaUnica(temporaria, prefixo);
}

PastaTemporaria::~PastaTemporaria() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (caminho_.empty()) return;
  std::error_code ec;
  fs::remove_all(caminho_, ec);
}

std::vector<std::pair<std::string, std::string>> PastasDeUsuario(const fs::path& raiz) {
  std::vector<std::pair<std::string, std::string>> variaveis;
  for (const auto& [nome, pasta] : {std::pair{"HOME", "casa"},
                                    {"XDG_DATA_HOME", "dados"},
                                    {"XDG_CONFIG_HOME", "configuracao"},
                                    {"XDG_RUNTIME_DIR", "execucao"}}) {
    std::error_code ec;
    // A folder that already exists is no error, and the variable is returned even when creation
    // fails.
    fs::create_directory(raiz / pasta, ec);
    fs::permissions(raiz / pasta, fs::perms::owner_all, ec);
    variaveis.emplace_back(nome, (raiz / pasta).string());
  }
  return variaveis;
}

Variavel::Variavel(std::string nome) : nome_(std::move(nome)) {
  // The value is copied at once because a later change may invalidate getenv's pointer; unset
  // stays nullopt, distinct from set but empty.
  if (const char* v = std::getenv(nome_.c_str())) antes_ = v;
}

Variavel::~Variavel() {
  if (antes_) {
    DefinirVariavel(nome_, *antes_);
  } else {
    RemoverVariavel(nome_);
  }
}

void Variavel::Definir(const std::string& valor) {
  DefinirVariavel(nome_, valor);
}

void Variavel::Remover() {
  RemoverVariavel(nome_);
}

std::vector<std::string> AmbienteSem(const std::vector<std::string_view>& nomes,
                                     const std::vector<std::string_view>& prefixos) {
  std::vector<std::string> env;
  for (const std::string& e : Ambiente()) {
    const std::string_view v = e;
    // "HOME=/x" gives "HOME"; an entry without '=' is taken whole.
    const std::string_view nome = v.substr(0, v.find('='));
    bool fora = false;
    for (auto n : nomes) fora = fora || nome == n;
    for (auto p : prefixos) fora = fora || nome.starts_with(p);
    if (!fora) env.emplace_back(v);
  }
  return env;
}

std::string LerArquivo(const fs::path& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string UltimaLinha(std::string_view texto) {
  while (!texto.empty() && texto.back() == '\n') texto.remove_suffix(1);
  // "a\nb\n\n" is trimmed to "a\nb" first, so the result is "b".
  const auto quebra = texto.rfind('\n');
  return std::string(quebra == std::string_view::npos ? texto : texto.substr(quebra + 1));
}

}  // namespace zunaro::apoio
