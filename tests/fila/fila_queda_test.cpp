// Crash safety under real process death: a helper queues punches in a loop
// and is killed with SIGKILL at a random moment. Afterwards no item file may
// be torn and every punch the helper reported as queued must be listed.
// ZUNARO_FILA_QUEDAS sets the number of kills (bench/fila runs thousands);
// without it the test makes up to 300 and stops after 45 s (but not before
// 30 kills), since every round waits for real flushes to the disk.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "fila/queda.hpp"

namespace zunaro::fila {
namespace {

TEST(FilaQuedaTest, MortoAQualquerMomentoNaoPerdeNemCorrompe) {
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
  long confirmados = 0, temporarios = 0;

  int q = 0;
  for (; q < quedas && (q < 30 || std::chrono::steady_clock::now() < prazo); ++q) {
    const fs::path dir = base / std::to_string(q);
    fs::create_directories(dir);
    const auto r = teste::RodarEMatar(ZUNARO_ENFILEIRADOR, dir,
                                      std::chrono::microseconds(microssegundos(aleatorio)));
    ASSERT_TRUE(r.morto) << r.problema;
    EXPECT_EQ(r.rasgados, 0) << r.problema;
    EXPECT_EQ(r.perdidos, 0) << "round " << q << ": " << r.problema;
    ASSERT_FALSE(HasFailure());
    confirmados += static_cast<long>(r.impressos.size());
    temporarios += r.temporarios;
    fs::remove_all(dir);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  RecordProperty("quedas", std::to_string(q));
  RecordProperty("confirmados", std::to_string(confirmados));
  RecordProperty("temporarios_deixados", std::to_string(temporarios));
}

}  // namespace
}  // namespace zunaro::fila
