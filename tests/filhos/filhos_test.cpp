// Whatever a test starts ends with it, however the test ends: the fixtures'
// children through their process group and its watcher; what leaves the
// group, through the guard ctest runs every test under. And nothing left
// holds the test's output pipe, which is what would keep ctest waiting until
// its timeout.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zunaro::apoio::AmbienteSem;
using zunaro::apoio::Processo;

// A handle on a process we may not be the parent of: readable once it has
// ended, and never confused with a later process given the same pid. A
// process already gone when asked for counts as ended.
class Pidfd {
 public:
  explicit Pidfd(int pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    if (fd_ < 0) sumiu_ = errno == ESRCH;
  }
  ~Pidfd() {
    if (fd_ >= 0) close(fd_);
  }
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;

  bool Valido() const { return fd_ >= 0 || sumiu_; }
  bool Terminou(std::chrono::milliseconds limite) const {
    if (fd_ < 0) return sumiu_;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limite.count())) == 1;
  }
  void Matar() const {
    if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
  }

 private:
  int fd_;
  bool sumiu_ = false;
};

// Everything written on `fd` until every writer has closed it; nothing when
// one still holds it after `limite`.
std::optional<std::string> LerAteOFim(int fd, std::chrono::milliseconds limite) {
  std::string texto;
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return texto;
    if (n > 0) texto.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::vector<int> Pids(const std::string& linha) {
  std::vector<int> pids;
  std::istringstream in(linha);
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

TEST(FilhosDoTeste, NadaSobreviveAoProcessoDoTesteNemSeguraSuaSaida) {
  struct Caso {
    const char* nome;
    const char* modo;  // how the stand-in test process ends
    bool guarda;       // run as ctest runs it, under the guard
  };
  for (const Caso& c :
       {Caso{"morto com SIGKILL", "esperar", false}, Caso{"abortado", "abortar", false},
        Caso{"morto com SIGKILL sob a guarda", "esperar", true},
        Caso{"abortado sob a guarda", "abortar", true}}) {
    SCOPED_TRACE(c.nome);
    // The pipe plays ctest's: the stand-in's stdout and stderr.
    int canal[2];
    ASSERT_EQ(pipe2(canal, O_CLOEXEC), 0);
    std::vector<std::string> argv = {ZUNARO_AJUDANTE, c.modo};
    if (c.guarda) {
      argv.insert(argv.begin(), ZUNARO_GUARDA_BIN);
      argv.push_back("--fugitivo");
    }
    Processo teste(argv, AmbienteSem({}), {}, {{canal[1], 1}, {canal[1], 2}});
    close(canal[1]);
    ASSERT_EQ(teste.Erro(), 0);

    // "eu filho neto [fugitivo]"
    const auto pids = Pids(zunaro::apoio::LerLinha(canal[0], 60s));
    ASSERT_EQ(pids.size(), c.guarda ? 4u : 3u);
    const bool esperar = std::string_view(c.modo) == "esperar";
    std::vector<std::unique_ptr<Pidfd>> vivos;
    for (int pid : pids) {
      vivos.push_back(std::make_unique<Pidfd>(pid));
      ASSERT_TRUE(vivos.back()->Valido()) << pid;
      // One that aborts may already be taking the others with it.
      if (esperar) {
        EXPECT_FALSE(vivos.back()->Terminou(0ms)) << pid;
      }
    }
    if (esperar) vivos[0]->Matar();

    const char* nomes[] = {"o processo do teste", "seu filho", "o neto no grupo do filho",
                           "o fugitivo noutra sessão"};
    for (size_t i = 0; i < vivos.size(); ++i) {
      EXPECT_TRUE(vivos[i]->Terminou(30s)) << nomes[i] << " (" << pids[i] << ") sobreviveu";
    }
    const auto resto = LerAteOFim(canal[0], 30s);
    close(canal[0]);
    EXPECT_TRUE(resto) << "a saída do teste continua aberta";
    if (c.guarda && resto) {
      // The guard names what it had to end: a fixture to mend.
      EXPECT_NE(resto->find("  " + std::to_string(pids[3]) + " "), std::string::npos) << *resto;
    }
    const int sinal = esperar ? SIGKILL : SIGABRT;
    EXPECT_EQ(teste.AguardarFim(30s).value_or(-1), 128 + sinal);
  }
}

TEST(FilhosDoTeste, ObjetoQueSaiLevaOGrupoTodo) {
  struct Caso {
    const char* nome;
    const char* script;
  };
  for (const Caso& c : {Caso{"filho vivo", "sleep 300 & echo $!; exec sleep 300"},
                        Caso{"filho já terminado", "sleep 300 & echo $!"}}) {
    SCOPED_TRACE(c.nome);
    int canal[2];
    ASSERT_EQ(pipe2(canal, O_CLOEXEC), 0);
    std::optional<Processo> filho(std::in_place, std::vector<std::string>{"sh", "-c", c.script},
                                  AmbienteSem({}), fs::path(),
                                  std::vector<std::pair<int, int>>{{canal[1], 1}});
    close(canal[1]);
    ASSERT_EQ(filho->Erro(), 0);
    const std::string linha = zunaro::apoio::LerLinha(canal[0], 60s);
    close(canal[0]);
    const int neto = std::atoi(linha.c_str());
    ASSERT_GT(neto, 0) << linha;
    Pidfd netoFd(neto);
    ASSERT_TRUE(netoFd.Valido());
    if (std::string_view(c.script).find("exec") == std::string_view::npos) {
      EXPECT_EQ(filho->AguardarFim(30s).value_or(-1), 0);
    }
    EXPECT_FALSE(netoFd.Terminou(0ms));
    filho.reset();
    EXPECT_TRUE(netoFd.Terminou(10s)) << "o neto sobreviveu ao objeto";
  }
}

// A child told to write nowhere holds /dev/null, never the test's own
// output (ctest's pipe).
TEST(FilhosDoTeste, SemArquivoDeSaidaNaoHerdaASaidaDoTeste) {
  Processo filho({"sleep", "300"}, AmbienteSem({}), {});
  ASSERT_EQ(filho.Erro(), 0);
  for (int fd : {1, 2}) {
    std::error_code ec;
    const auto alvo =
        fs::read_symlink("/proc/" + std::to_string(filho.Pid()) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(alvo, "/dev/null") << fd;
  }
}

}  // namespace
