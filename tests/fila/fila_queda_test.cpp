// Crash safety under real process death: a helper queues punches in a loop
// and is killed with SIGKILL at a random moment. Afterwards no item file may
// be torn and every punch the helper reported as queued must be listed.
// ZUNARO_FILA_QUEDAS sets the number of kills (the bench runs thousands);
// without it the test makes up to 300 and stops after 45 s (but not before
// 30 kills), since every round waits for real flushes to the disk.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "arquivo/arquivo.hpp"
#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::fila {
namespace {

struct Resultado {
  std::string saida;
  int status = 0;
};

// Runs the helper on `dir`, waits for its first reported punch, lets it run
// for `espera` and kills it.
Resultado RodarEMatar(const fs::path& dir, std::chrono::microseconds espera) {
  int canal[2];
  if (pipe(canal) != 0) return {"", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(canal[1], 1);
    close(canal[0]);
    close(canal[1]);
    const std::string pasta = dir.string();
    execl(ZUNARO_ENFILEIRADOR, ZUNARO_ENFILEIRADOR, pasta.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(canal[1]);
  Resultado r;
  char buf[4096];
  bool morto = false;
  for (;;) {
    const ssize_t n = read(canal[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.saida.append(buf, static_cast<size_t>(n));
    if (!morto && r.saida.find('\n') != std::string::npos) {
      std::this_thread::sleep_for(espera);
      kill(pid, SIGKILL);
      morto = true;
    }
  }
  close(canal[0]);
  if (!morto) kill(pid, SIGKILL);
  waitpid(pid, &r.status, 0);
  return r;
}

TEST(FilaQuedaTest, MortoAQualquerMomentoNaoPerdeNemCorrompe) {
  protecao::Instalar(std::make_shared<teste::ProtetorDeTeste>());
  int quedas = 300;
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  if (const char* v = std::getenv("ZUNARO_FILA_QUEDAS")) {
    quedas = std::atoi(v);
    prazo = std::chrono::steady_clock::time_point::max();
  }
  const fs::path base = fs::temp_directory_path() / ("fila_queda_" + std::to_string(getpid()) +
                                                     "_" + std::to_string(std::random_device{}()));
  std::mt19937 aleatorio(std::random_device{}());
  std::uniform_int_distribution<int> microssegundos(0, 4000);
  long confirmados = 0, lixoTemporario = 0;

  int q = 0;
  for (; q < quedas && (q < 30 || std::chrono::steady_clock::now() < prazo); ++q) {
    const fs::path dir = base / std::to_string(q);
    fs::create_directories(dir);
    const Resultado r = RodarEMatar(dir, std::chrono::microseconds(microssegundos(aleatorio)));
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "helper ended on its own, status " << r.status;

    // Only complete lines were confirmed before the kill.
    std::set<std::string> impressos;
    std::istringstream linhas(r.saida.substr(0, r.saida.rfind('\n') + 1));
    for (std::string id; std::getline(linhas, id);) impressos.insert(id);

    auto itens = Listar(dir);
    ASSERT_TRUE(itens.has_value());
    std::set<std::string> listados;
    for (const auto& i : *itens) listados.insert(i.ID);
    long arquivosJSON = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string nome = e.path().filename().string();
      if (nome.ends_with(".json")) {
        ++arquivosJSON;
        auto bytes = arquivo::LerTudo(e.path());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(interpretar(*bytes).has_value()) << "torn item file " << nome;
      } else {
        ++lixoTemporario;
      }
    }
    EXPECT_EQ(arquivosJSON, static_cast<long>(listados.size()));
    for (const auto& id : impressos) {
      EXPECT_TRUE(listados.count(id)) << "confirmed punch " << id << " lost in round " << q;
    }
    confirmados += static_cast<long>(impressos.size());
    if (::testing::Test::HasFailure()) break;
    fs::remove_all(dir);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  RecordProperty("quedas", std::to_string(q));
  RecordProperty("confirmados", std::to_string(confirmados));
  RecordProperty("temporarios_deixados", std::to_string(lixoTemporario));
}

}  // namespace
}  // namespace zunaro::fila
