// The real window helper on a virtual screen, showing a page served by a
// small HTTP server on 127.0.0.1: the window appears centred with the page,
// a second request raises it instead of opening another, both windows can
// be open at once, and a closed window opens anew. The agent's side (this
// process) never maps the web engine. Figures: the helper's memory.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "apoio/processo.hpp"
#include "tela.hpp"
#include "winui/janelas.hpp"

namespace zunaro::winui {
namespace {

using namespace std::chrono_literals;

// Answers every request with one page whose background is a known colour.
class ServidorPagina {
 public:
  ServidorPagina() {
    sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    listen(sock_, 16);
    thread_ = std::thread([this] { servir(); });
  }
  ~ServidorPagina() {
    parar_ = true;
    thread_.join();
    close(sock_);
  }
  std::string Endereco() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/"; }
  int Pedidos() const { return pedidos_; }

 private:
  void servir() {
    const std::string corpo =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>p</title></head>"
        "<body style=\"margin:0;background:#2e7d32;color:#fff;font:28px sans-serif\">"
        "<p style=\"padding:16px\">Configurações do agente</p></body></html>";
    while (!parar_) {
      pollfd p{sock_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      pollfd pc{c, POLLIN, 0};
      if (poll(&pc, 1, 5000) > 0 && read(c, buf, sizeof buf) > 0) {
        const std::string resposta =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
        (void)!write(c, resposta.data(), resposta.size());
        ++pedidos_;
      }
      close(c);
    }
  }
  int sock_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> pedidos_{0};
  std::thread thread_;
};

template <class F>
bool ate(F condicao, std::chrono::seconds limite = 60s) {
  for (auto fim = std::chrono::steady_clock::now() + limite; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(250ms)) {
    if (condicao()) return true;
  }
  return condicao();
}

long rssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string linha; std::getline(in, linha);) {
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
  }
  return 0;
}

// The helper's RSS and that of the web engine's processes under it.
std::pair<long, long> memoria(int pid) {
  long filhos = 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int f; in >> f;) filhos += rssKb(f);
  return {rssKb(pid), filhos};
}

// The helper of this process showing `titulo` (its first argument), or -1.
// Read from /proc rather than from the window, whose pid property may lag.
int pidDoAuxiliar(const std::string& titulo) {
  const auto pids = apoio::Filhos(getpid(), "zunaro-ponto-agente-janela", titulo);
  return pids.empty() ? -1 : pids.front();
}

bool mapeiaWebKit() {
  std::ifstream in("/proc/self/maps");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find("webkit") != std::string::npos;
}

TEST(JanelaAuxiliar, AbreAPaginaCentralizadaTrazDeVoltaEReabreDepoisDeFechada) {
  auto tela = teste::Tela::Iniciar();
  if (!tela) GTEST_SKIP() << "Xvfb não iniciou";
  ServidorPagina servidor;
  std::vector<std::string> caixas;
  TabelaJanelas tabela(
      LancadorComAuxiliar(std::string(ZUNARO_DIR_BUILD) + "/zunaro-ponto-agente-janela"),
      [&](std::string_view t, std::string_view x) {
        caixas.push_back(std::string(t) + "|" + std::string(x));
      });
  const std::string titulo = "Zunaro Ponto Agente — Configurações";
  const std::string tituloBio = "Zunaro Ponto Agente — Testar biometria";
  tabela.Abrir({"config", titulo, servidor.Endereco(), 550, 600});

  ASSERT_TRUE(ate([&] { return teste::JanelasComTitulo(titulo).size() == 1; }));
  ASSERT_TRUE(ate([&] { return servidor.Pedidos() >= 1; }));
  // The page is drawn in the window at the centre of the 1280x800 screen.
  const std::string captura = std::string(ZUNARO_DIR_BUILD) + "/winui-janela.png";
  EXPECT_TRUE(ate([&] {
    return teste::Capturar(captura) && teste::Pixel(captura, 640, 400) == "46,125,50" &&
           teste::Pixel(captura, 640 - 270, 400) == "46,125,50" &&
           teste::Pixel(captura, 640 - 280, 400) == "0,0,0";
  })) << "captura em "
      << captura;

  const int pid = pidDoAuxiliar(titulo);
  ASSERT_GT(pid, 0);
  auto [rss, motor] = memoria(pid);
  std::printf("[ medida ] auxiliar de janela: RSS %ld KiB; processos do motor web: %ld KiB\n", rss,
              motor);
  RecordProperty("rss_auxiliar_kib", std::to_string(rss));
  RecordProperty("rss_motor_web_kib", std::to_string(motor));

  // Asked again while open: the same window, raised.
  tabela.Abrir({"config", titulo, servidor.Endereco(), 550, 600});
  tabela.Abrir({"testar_biometria", tituloBio, servidor.Endereco() + "testar_biometria", 560, 640});
  ASSERT_TRUE(ate([&] { return teste::JanelasComTitulo(tituloBio).size() == 1; }));
  // Polled: a search can fail while other windows are created or destroyed.
  EXPECT_TRUE(ate([&] { return teste::JanelasComTitulo(titulo).size() == 1; }, 30s));
  EXPECT_EQ(pidDoAuxiliar(titulo), pid);

  // The agent's process has not loaded the web engine.
  EXPECT_FALSE(mapeiaWebKit());

  // Closed (here: ended), then asked for again: a new window.
  const int pidBio = pidDoAuxiliar(tituloBio);
  ASSERT_GT(pidBio, 0);
  kill(pid, SIGTERM);
  ASSERT_TRUE(tabela.AguardarAusente("config", 30s));
  EXPECT_TRUE(tabela.Presente("testar_biometria"));
  tabela.Abrir({"config", titulo, servidor.Endereco(), 550, 600});
  ASSERT_TRUE(ate([&] { return teste::JanelasComTitulo(titulo).size() == 1; }));
  const int novo = pidDoAuxiliar(titulo);
  EXPECT_GT(novo, 0);
  EXPECT_NE(novo, pid);

  if (novo > 0) kill(novo, SIGTERM);
  kill(pidBio, SIGTERM);
  EXPECT_TRUE(tabela.AguardarAusente("config", 30s));
  EXPECT_TRUE(tabela.AguardarAusente("testar_biometria", 30s));
  EXPECT_TRUE(caixas.empty());
}

}  // namespace
}  // namespace zunaro::winui
