// Launches of Windows' own programs (the default browser's handler, the file
// manager) by their full path, without waiting for them. The search path is
// never asked: a file named like the program beside the agent or in the
// working folder would otherwise run with the user's rights.

#include "winui/windows/processos.hpp"

#include <string>
#include <vector>

#include "erro/ascii.hpp"
#include "erro/windows/win32.hpp"
#include "processos/linha_comando.hpp"
#include "winui/processos.hpp"

namespace zunaro::winui {

namespace {

struct ProgramaConhecido {
  std::string_view nome;
  std::wstring_view arquivo;
  win32::Pasta pasta;  // System32, or the Windows folder itself
  // explorer.exe reads commas on its command line as separators of its own
  // options; a folder name holding one must reach it between quotes.
  bool argumentosEntreAspas;
};

constexpr ProgramaConhecido kProgramas[] = {
    {"rundll32", L"rundll32.exe", win32::Pasta::Sistema, false},
    {"explorer.exe", L"explorer.exe", win32::Pasta::Windows, true},
};

const ProgramaConhecido* conhecido(std::string_view nome) {
  for (const auto& p : kProgramas) {
    if (ascii::IguaisSemCaixa(nome, p.nome)) return &p;
  }
  return nullptr;
}

}  // namespace

Resultado<std::wstring> ProgramaDoSistema(std::string_view nome) {
  const ProgramaConhecido* p = conhecido(nome);
  if (p == nullptr) return Falha("programa desconhecido: " + std::string(nome));
  auto pasta = win32::PastaDoSistema(p->pasta);
  if (!pasta) return Falha(pasta.error());
  return (*pasta / p->arquivo).native();
}

Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos,
                       const CriadorProcessos& criar) {
  auto caminho = ProgramaDoSistema(programa);
  if (!caminho) return Falha(Envolver("iniciar " + programa, caminho.error()));
  const ProgramaConhecido* p = conhecido(programa);
  const std::string linha =
      processos::LinhaDeComando(win32::Utf8(*caminho), argumentos, p->argumentosEntreAspas);
  // Its own folder as the working one: nothing of the agent's (or of a
  // folder about to be removed) is held open by the child.
  const std::wstring pasta = caminho->substr(0, caminho->find_last_of(L'\\') + 1);
  auto processo = criar({*caminho, win32::Largo(linha), pasta, nullptr});
  if (!processo) return Falha(Envolver("iniciar " + win32::Utf8(*caminho), processo.error()));
  // Not waited for: the handle goes with the Processo.
  return {};
}

Status IniciarProcesso(const std::string& programa, const std::vector<std::string>& argumentos) {
  return IniciarProcesso(programa, argumentos, processos::Criar);
}

}  // namespace zunaro::winui
