#pragma once
// What a test that runs the agent as a session would set up around it:
// throwaway folders, a user's home and XDG folders inside them, environment
// variables put back afterwards, and the files it reads back. No GoogleTest
// here: the memory bench compiles this file too.
//
//   apoio::PastaTemporaria pasta("agente_test_");
//   auto env = apoio::AmbienteSem({"DISPLAY"});
//   for (const auto& [nome, valor] : apoio::PastasDeUsuario(pasta.Caminho()))
//     env.push_back(nome + "=" + valor);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zunaro::apoio {

// A new private folder "<prefixo>XXXXXX" in the temporary folder, removed
// with all it holds when the object goes. `prefixo` is UTF-8 and may hold
// spaces and accents. Caminho() is empty when it could not be made.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(std::string_view prefixo);
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::filesystem::path& Caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

// Makes the folders of a user's session under `raiz` (casa, dados,
// configuracao, execucao; owner only) and gives the variables that point
// at them: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR.
std::vector<std::pair<std::string, std::string>> PastasDeUsuario(const std::filesystem::path& raiz);

// One variable of this process's environment, put back as it was (set or
// not) when the object goes.
class Variavel {
 public:
  explicit Variavel(std::string nome);
  ~Variavel();
  Variavel(const Variavel&) = delete;
  Variavel& operator=(const Variavel&) = delete;

  void Definir(const std::string& valor);
  void Remover();

 private:
  std::string nome_;
  std::optional<std::string> antes_;
};

// This process's environment ("NOME=valor") without the variables named in
// `nomes` nor those whose name starts with one of `prefixos`.
std::vector<std::string> AmbienteSem(const std::vector<std::string_view>& nomes,
                                     const std::vector<std::string_view>& prefixos = {});

// A whole file, or empty when it cannot be read.
std::string LerArquivo(const std::filesystem::path& caminho);

// The last line of `texto`, trailing line breaks ignored.
std::string UltimaLinha(std::string_view texto);

}  // namespace zunaro::apoio
