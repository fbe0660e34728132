// The windows on Windows, hosted by Microsoft Edge in app mode, against the
// stand-in msedge.exe registered in App Paths for a user of the test's own:
// the command line Edge gets, one window per key, raising and restoring the
// window found by its process, a new window after the user closed one, both
// windows at once, a start handed over to the Edge that already holds the
// profile, and, without Edge, the box and the page in the default browser.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arquivo/arquivo.hpp"
#include "erro/windows/win32.hpp"
#include "winui/janelas.hpp"
#include "winui/textos.hpp"
#include "winui/windows/edge.hpp"
#include "winui/windows/edge_falso.hpp"
#include "winui/windows/processos.hpp"

namespace zunaro::winui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kLimite = 30s;

EspecJanela config() {
  return {"config", "Zunaro Ponto Agente — Configurações", "http://127.0.0.1:47201/", 550, 600};
}
EspecJanela biometria() {
  return {"testar_biometria", "Zunaro Ponto Agente — Testar biometria",
          "http://127.0.0.1:47201/testar_biometria", 560, 640};
}

struct Caixas {
  std::mutex mu;
  std::condition_variable mudou;
  std::vector<std::pair<std::string, std::string>> mostradas;

  Mostrador Funcao() {
    return [this](std::string_view titulo, std::string_view texto) {
      std::lock_guard t(mu);
      mostradas.emplace_back(titulo, texto);
      mudou.notify_all();
    };
  }
  bool Esperar(std::size_t n) {
    std::unique_lock t(mu);
    return mudou.wait_for(t, kLimite, [&] { return mostradas.size() >= n; });
  }
};

bool esperar(auto condicao) {
  for (auto fim = std::chrono::steady_clock::now() + kLimite;
       std::chrono::steady_clock::now() < fim; std::this_thread::sleep_for(20ms)) {
    if (condicao()) return true;
  }
  return condicao();
}

// A user whose App Paths name the stand-in (or nothing), with local
// application data in a fresh folder.
class Edge : public ::testing::Test {
 protected:
  explicit Edge(bool comEdge = true)
      : usuario(local(), comEdge ? std::optional<std::wstring>(teste::EdgeFalso().native())
                                 : std::nullopt) {}
  void SetUp() override { ASSERT_TRUE(usuario.Ativo()); }
  void TearDown() override {
    registro.EncerrarTodos();
    for (const char* chave : {"config", "testar_biometria"}) {
      EXPECT_TRUE(tabela->AguardarAusente(chave, kLimite)) << chave;
    }
  }

  fs::path local() const { return *pasta / L"Local"; }
  fs::path perfil(const char* chave) const {
    return local() / L"ZunaroPontoAgente" / L"edge" / arquivo::CaminhoUtf8(chave);
  }

  // Starts an Edge outside the table that holds the profile of "config"
  // with its window open, as one left from an earlier run of the agent.
  void IniciarDonoDoPerfil(std::optional<Processo>& dono) {
    ASSERT_TRUE(arquivo::CriarPastas(perfil("config")));
    auto criado =
        processos::Criar(PedidoEdge(teste::EdgeFalso().native(), perfil("config"), config()));
    ASSERT_TRUE(criado) << criado.error().Mensagem();
    dono.emplace(std::move(*criado));
    ASSERT_NE(teste::JanelaDe(dono->Id()), nullptr);
    ASSERT_TRUE(esperar([&] {
      auto d = DonoDoPerfilEdge(perfil("config"));
      return d && d->Id() == dono->Id();
    }));
  }

  // The visible windows of process `pid`, once there are `quantas` of them
  // (what there is when that does not come within the limit).
  static std::vector<HWND> JanelasVisiveis(DWORD pid, std::size_t quantas) {
    std::pair<DWORD, std::vector<HWND>> busca{pid, {}};
    esperar([&] {
      busca.second.clear();
      EnumWindows(
          [](HWND h, LPARAM l) -> BOOL {
            DWORD p = 0;
            GetWindowThreadProcessId(h, &p);
            auto* b = reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(l);
            if (p == b->first && IsWindowVisible(h)) b->second.push_back(h);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&busca));
      return busca.second.size() == quantas;
    });
    return busca.second;
  }

  teste::PastaTemporaria pasta;
  teste::RegistroDoEdge registro{*pasta};
  teste::UsuarioDeTeste usuario;
  Caixas caixas;
  std::shared_ptr<TabelaJanelas> tabela =
      std::make_shared<TabelaJanelas>(LancadorDoSistema(), caixas.Funcao());
};

TEST_F(Edge, AppPathsDaoOEdgeQueRecebeAPaginaOPerfilDaChaveOTamanhoEALugar) {
  auto edge = LocalizarEdge();
  ASSERT_TRUE(edge) << edge.error().Mensagem();
  EXPECT_EQ(*edge, teste::EdgeFalso().native());

  tabela->Abrir(config());
  const auto inicios = registro.Esperar(1);
  ASSERT_EQ(inicios.size(), 1u);
  const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - 550) / 2);
  const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - 600) / 2);
  const std::vector<std::string> esperados = {
      arquivo::TextoUtf8(teste::EdgeFalso()),
      "--app=http://127.0.0.1:47201/",
      "--user-data-dir=" + arquivo::TextoUtf8(perfil("config")),
      "--window-size=550,600",
      "--window-position=" + std::to_string(x) + "," + std::to_string(y),
      "--no-first-run",
  };
  EXPECT_EQ(inicios[0].argumentos, esperados);
  EXPECT_TRUE(fs::is_directory(perfil("config")));
  ASSERT_NE(teste::JanelaDe(inicios[0].pid), nullptr);

  // In the agent's job, which ends it when the agent ends.
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, inicios[0].pid);
  ASSERT_NE(h, nullptr);
  BOOL noTrabalho = FALSE;
  EXPECT_TRUE(IsProcessInJob(h, nullptr, &noTrabalho));
  EXPECT_TRUE(noTrabalho);
  CloseHandle(h);
}

TEST_F(Edge, PedirDeNovoRestauraETrazAJanelaSemAbrirOutra) {
  tabela->Abrir(config());
  auto inicios = registro.Esperar(1);
  ASSERT_EQ(inicios.size(), 1u);
  const HWND janela = teste::JanelaDe(inicios[0].pid);
  ASSERT_NE(janela, nullptr);
  ASSERT_TRUE(esperar([&] { return tabela->Presente("config"); }));

  struct Caso {
    const char* nome;
    int mostrar;
  };
  for (const Caso& caso : {Caso{"minimizada", SW_MINIMIZE}, Caso{"maximizada", SW_MAXIMIZE}}) {
    SCOPED_TRACE(caso.nome);
    ShowWindow(janela, caso.mostrar);
    ASSERT_TRUE(esperar([&] { return IsIconic(janela) || IsZoomed(janela); }));
    tabela->Abrir(config());
    EXPECT_TRUE(esperar([&] { return !IsIconic(janela) && !IsZoomed(janela); }));
    EXPECT_TRUE(IsWindowVisible(janela));
  }
  EXPECT_EQ(GetForegroundWindow(), janela);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(registro.Inicios().size(), 1u);
}

TEST_F(Edge, DepoisDeFechadaUmNovoPedidoAbreOutraJanela) {
  tabela->Abrir(config());
  auto inicios = registro.Esperar(1);
  ASSERT_EQ(inicios.size(), 1u);
  const HWND janela = teste::JanelaDe(inicios[0].pid);
  ASSERT_NE(janela, nullptr);
  ASSERT_TRUE(esperar([&] { return tabela->Presente("config"); }));

  PostMessageW(janela, WM_CLOSE, 0, 0);
  ASSERT_TRUE(teste::Terminou(inicios[0].pid));
  ASSERT_TRUE(tabela->AguardarAusente("config", kLimite));

  tabela->Abrir(config());
  inicios = registro.Esperar(2);
  ASSERT_EQ(inicios.size(), 2u);
  EXPECT_NE(inicios[1].pid, inicios[0].pid);
  EXPECT_NE(teste::JanelaDe(inicios[1].pid), nullptr);
  EXPECT_TRUE(caixas.mostradas.empty());
}

TEST_F(Edge, AsDuasJanelasAbertasAoMesmoTempoCadaUmaComSeuPerfil) {
  tabela->Abrir(config());
  tabela->Abrir(biometria());
  const auto inicios = registro.Esperar(2);
  ASSERT_EQ(inicios.size(), 2u);
  std::vector<std::string> perfis;
  for (const auto& i : inicios) {
    EXPECT_NE(teste::JanelaDe(i.pid), nullptr);
    for (const auto& a : i.argumentos) {
      if (a.starts_with("--user-data-dir=")) perfis.push_back(a.substr(16));
    }
  }
  std::sort(perfis.begin(), perfis.end());
  EXPECT_EQ(perfis, (std::vector<std::string>{arquivo::TextoUtf8(perfil("config")),
                                              arquivo::TextoUtf8(perfil("testar_biometria"))}));
  ASSERT_TRUE(
      esperar([&] { return tabela->Presente("config") && tabela->Presente("testar_biometria"); }));

  // Closing one leaves the other open and raisable.
  const auto& cfg = inicios[0].argumentos[1].ends_with("47201/") ? inicios[0] : inicios[1];
  const auto& bio = &cfg == &inicios[0] ? inicios[1] : inicios[0];
  PostMessageW(teste::JanelaDe(cfg.pid), WM_CLOSE, 0, 0);
  ASSERT_TRUE(tabela->AguardarAusente("config", kLimite));
  const HWND janelaBio = teste::JanelaDe(bio.pid);
  ShowWindow(janelaBio, SW_MINIMIZE);
  tabela->Abrir(biometria());
  EXPECT_TRUE(esperar([&] { return !IsIconic(janelaBio); }));
  EXPECT_EQ(registro.Inicios().size(), 2u);
}

// An Edge that holds the key's profile already (left from an earlier run of
// the agent, say) takes the new start over, opens the window itself, and is
// the process watched and raised from then on.
TEST_F(Edge, InicioEntregueAoEdgeQueJaTemOPerfil) {
  std::optional<Processo> antigo;
  ASSERT_NO_FATAL_FAILURE(IniciarDonoDoPerfil(antigo));

  tabela->Abrir(config());
  const auto inicios = registro.Esperar(2);
  ASSERT_EQ(inicios.size(), 2u);
  ASSERT_TRUE(teste::Terminou(inicios[1].pid));  // it handed over
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(tabela->Presente("config"));

  // Raising now finds the window in the process that holds the profile.
  const std::vector<HWND> janelas = JanelasVisiveis(antigo->Id(), 2);
  ASSERT_EQ(janelas.size(), 2u);
  for (HWND h : janelas) ShowWindow(h, SW_MINIMIZE);
  tabela->Abrir(config());
  EXPECT_TRUE(esperar([&] {
    return std::any_of(janelas.begin(), janelas.end(), [](HWND h) { return !IsIconic(h); });
  }));
  EXPECT_EQ(registro.Inicios().size(), 2u);

  // It ends when its windows are closed, and the key is free again.
  for (HWND h : janelas) PostMessageW(h, WM_CLOSE, 0, 0);
  ASSERT_TRUE(teste::Terminou(antigo->Id()));
  EXPECT_TRUE(tabela->AguardarAusente("config", kLimite));
}

// A request made while a start is still handing over: the process started
// has passed the window to the Edge that holds the profile but has not ended
// yet, so it is still the one watched, and it shows no window. Raising
// finds the window in the profile's holder all the same.
TEST_F(Edge, PedidoDuranteAEntregaRestauraAJanelaDoDonoDoPerfil) {
  std::optional<Processo> dono;
  ASSERT_NO_FATAL_FAILURE(IniciarDonoDoPerfil(dono));

  SetEnvironmentVariableW(L"ZUNARO_EDGE_ENTREGA_FICA", L"1");
  tabela->Abrir(config());
  const auto inicios = registro.Esperar(2);
  SetEnvironmentVariableW(L"ZUNARO_EDGE_ENTREGA_FICA", nullptr);
  ASSERT_EQ(inicios.size(), 2u);
  ASSERT_TRUE(esperar([&] { return tabela->Presente("config"); }));

  // The holder's second window, from the hand-over.
  const std::vector<HWND> janelas = JanelasVisiveis(dono->Id(), 2);
  ASSERT_EQ(janelas.size(), 2u);
  for (HWND h : janelas) ShowWindow(h, SW_MINIMIZE);

  // The process started is still there: the table watches it yet.
  HANDLE entregando = OpenProcess(SYNCHRONIZE, FALSE, inicios[1].pid);
  ASSERT_NE(entregando, nullptr);
  EXPECT_EQ(WaitForSingleObject(entregando, 0), WAIT_TIMEOUT);
  CloseHandle(entregando);

  tabela->Abrir(config());
  EXPECT_TRUE(esperar([&] {
    return std::any_of(janelas.begin(), janelas.end(), [](HWND h) { return !IsIconic(h); });
  }));
  EXPECT_EQ(registro.Inicios().size(), 2u);
}

// An Edge that stays in the background after its last window: the window
// counts as closed, and the next request opens a new one in that process.
TEST_F(Edge, EdgeQueFicaEmSegundoPlanoAbreNovaJanelaNoProximoPedido) {
  SetEnvironmentVariableW(L"ZUNARO_EDGE_SEGUNDO_PLANO", L"1");
  tabela->Abrir(config());
  auto inicios = registro.Esperar(1);
  SetEnvironmentVariableW(L"ZUNARO_EDGE_SEGUNDO_PLANO", nullptr);
  ASSERT_EQ(inicios.size(), 1u);
  const DWORD pid = inicios[0].pid;
  const HWND primeira = teste::JanelaDe(pid);
  ASSERT_NE(primeira, nullptr);
  ASSERT_TRUE(esperar([&] { return tabela->Presente("config"); }));
  // The watcher looks every 250 ms; a window closed before it was ever seen
  // is taken as not yet shown.
  std::this_thread::sleep_for(1s);

  PostMessageW(primeira, WM_CLOSE, 0, 0);
  ASSERT_TRUE(tabela->AguardarAusente("config", kLimite));
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);  // still there
  CloseHandle(h);

  tabela->Abrir(config());
  inicios = registro.Esperar(2);
  ASSERT_EQ(inicios.size(), 2u);
  ASSERT_TRUE(teste::Terminou(inicios[1].pid));  // handed over
  const HWND segunda = teste::JanelaDe(pid);
  ASSERT_NE(segunda, nullptr);
  ShowWindow(segunda, SW_MINIMIZE);
  ASSERT_TRUE(esperar([&] { return tabela->Presente("config"); }));
  tabela->Abrir(config());
  EXPECT_TRUE(esperar([&] { return !IsIconic(segunda); }));
  EXPECT_EQ(registro.Inicios().size(), 2u);
}

// App Paths values that do not lead to an Edge that exists: the search path
// and the working folder are never asked.
TEST(LocalizarEdge, SoUmCaminhoCompletoDeUmArquivoQueExiste) {
  teste::PastaTemporaria pasta;
  const fs::path falso = teste::EdgeFalso();
  struct Caso {
    std::wstring valor;
    bool achado;
  };
  for (const Caso& c : {
           Caso{L"\"" + falso.native() + L"\"", true},
           Caso{L"msedge.exe", false},
           Caso{L"edge_falso\\msedge.exe", false},
           Caso{(*pasta / L"nao-existe" / L"msedge.exe").native(), false},
           Caso{(*pasta).native(), false},
       }) {
    SCOPED_TRACE(teste::Utf8(c.valor));
    // Even with a msedge.exe in the working folder.
    wchar_t antes[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, antes);
    SetCurrentDirectoryW(falso.parent_path().parent_path().c_str());
    teste::UsuarioDeTeste usuario(*pasta, c.valor);
    ASSERT_TRUE(usuario.Ativo());
    auto edge = LocalizarEdge();
    SetCurrentDirectoryW(antes);
    if (c.achado) {
      ASSERT_TRUE(edge);
      EXPECT_EQ(*edge, falso.native());
    } else if (edge) {
      // Only an Edge of the machine (real Windows) may be found then.
      EXPECT_NE(*edge, falso.native());
    }
  }
}

class SemEdge : public Edge {
 protected:
  SemEdge() : Edge(false) {}
  void SetUp() override {
    Edge::SetUp();
    if (LocalizarEdge()) GTEST_SKIP() << "este Windows tem o Microsoft Edge instalado";
    tabela =
        std::make_shared<TabelaJanelas>(NovoLancadorEdge(
                                            "",
                                            [this](const PedidoProcesso& p) -> Resultado<Processo> {
                                              std::lock_guard t(mu);
                                              pedidos.push_back(p);
                                              return Falha("não iniciado no teste");
                                            },
                                            [this](std::string_view endereco) -> Status {
                                              std::lock_guard t(mu);
                                              enderecos.emplace_back(endereco);
                                              return {};
                                            }),
                                        caixas.Funcao());
  }

  std::mutex mu;
  std::vector<PedidoProcesso> pedidos;
  // What went to the default browser (AbrirURL, whose launch abrir_test.cpp
  // follows up to rundll32's command line).
  std::vector<std::string> enderecos;
};

// Each request shows the box titled with the window's title and hands the
// page to the default browser (rundll32 url.dll,FileProtocolHandler from the
// system folder); a later request tries again.
TEST_F(SemEdge, CaixaComOTituloDaJanelaEAPaginaNoNavegadorPadrao) {
  for (std::size_t n = 1; n <= 2; ++n) {
    tabela->Abrir(biometria());
    ASSERT_TRUE(caixas.Esperar(n));
    EXPECT_EQ(caixas.mostradas[n - 1].first, "Zunaro Ponto Agente — Testar biometria");
    EXPECT_EQ(caixas.mostradas[n - 1].second,
              "Não foi possível abrir esta janela.\nVerifique se o Microsoft Edge está instalado.");
    ASSERT_TRUE(tabela->AguardarAusente("testar_biometria", kLimite));
    std::lock_guard t(mu);
    EXPECT_TRUE(pedidos.empty());
    ASSERT_EQ(enderecos.size(), n);
    EXPECT_EQ(enderecos[n - 1], "http://127.0.0.1:47201/testar_biometria");
  }
  EXPECT_TRUE(registro.Inicios().empty());
}

// Edge registered but failing to start: the same box and the same browser.
TEST_F(SemEdge, EdgeQueNaoIniciaDaAMesmaCaixa) {
  teste::UsuarioDeTeste comEdge(local(), teste::EdgeFalso().native());
  ASSERT_TRUE(comEdge.Ativo());
  tabela->Abrir(config());
  ASSERT_TRUE(caixas.Esperar(1));
  EXPECT_EQ(caixas.mostradas[0].first, "Zunaro Ponto Agente — Configurações");
  EXPECT_EQ(caixas.mostradas[0].second, kFalhaCriarJanela);
  ASSERT_TRUE(tabela->AguardarAusente("config", kLimite));
  std::lock_guard t(mu);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].programa, teste::EdgeFalso().native());
  EXPECT_NE(pedidos[0].trabalho, nullptr);
  EXPECT_EQ(enderecos, std::vector<std::string>{"http://127.0.0.1:47201/"});
}

}  // namespace
}  // namespace zunaro::winui
