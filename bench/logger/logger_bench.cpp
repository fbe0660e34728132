// Figures for the agent log, printed as plain text:
//  1. latency of Info() while the writer is stuck in a write (it holds the
//     log lock the whole time), first while the queue fills, then once it is
//     full and lines are shed: a caller must never wait for the disk;
//  2. lines per second reaching the file with a free writer, the producer
//     offering lines as fast as it can.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "logger/logger.hpp"

namespace {

using namespace zunaro;
using Relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Passes each call on to the real system, except that Escrever() parks its caller until Soltar().
// One condition variable serves both directions: the writer announces its arrival through
// esperando_, and the bench lets it go by clearing retido_, both under mutex_.
class SistemaRetido final : public logger::Sistema {
 public:
  void Soltar() {
    {
      std::lock_guard trava(mutex_);
      retido_ = false;
    }
    mudou_.notify_all();
  }
  // esperando_ is never cleared, so this also returns at once if the writer arrived before the
  // call.
  void EsperarEscritorRetido() {
    std::unique_lock trava(mutex_);
    mudou_.wait(trava, [&] { return esperando_; });
  }
  Resultado<logger::Descritor> Abrir(const fs::path& c) override {
    return logger::SistemaDoSO().Abrir(c);
  }
  Resultado<std::uint64_t> Tamanho(logger::Descritor a) override {
    return logger::SistemaDoSO().Tamanho(a);
  }
  // The inner block drops mutex_ before the real write, so disk time is never spent holding it.
  // After Soltar() the wait is satisfied immediately and later writes pass straight through.
  Status Escrever(logger::Descritor a, std::string_view b) override {
    {
      std::unique_lock trava(mutex_);
      esperando_ = true;
      mudou_.notify_all();
      mudou_.wait(trava, [&] { return !retido_; });
    }
    return logger::SistemaDoSO().Escrever(a, b);
  }
  void Fechar(logger::Descritor a) override { logger::SistemaDoSO().Fechar(a); }
  Status Renomear(const fs::path& de, const fs::path& para) override {
    return logger::SistemaDoSO().Renomear(de, para);
  }

 private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  bool retido_ = true;
  bool esperando_ = false;
};

// The random suffix keeps runs from sharing a folder, whose files would otherwise be counted
// together. The caller removes it.
fs::path pastaNova(const char* nome) {
  std::random_device aleatorio;
  fs::path p = fs::temp_directory_path() / (std::string(nome) + std::to_string(aleatorio()));
  fs::create_directories(p);
  return p;
}

void relatar(const char* titulo, std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  auto q = [&](double f) {
    // Picks the sorted sample at the truncated rank, without interpolation: with 200000 samples,
    // p99 is index 0.99 * 199999 = 197999. ns must not be empty, or size() - 1 would wrap round.
    return ns[static_cast<std::size_t>(f * static_cast<double>(ns.size() - 1))];
  };
  std::printf("%-44s n=%-7zu p50=%7.0f ns  p99=%7.0f ns  max=%9.0f ns\n", titulo, ns.size(), q(0.5),
              q(0.99), ns.back());
}

void latenciaComEscritorRetido() {
  const fs::path pasta = pastaNova("bench_logger_retido_");
  // Declared before log, and so destroyed after it, because log is given a pointer to it.
  SistemaRetido sistema;
  logger::Opcoes opcoes;
  opcoes.sistema = &sistema;
  logger::Log log(opcoes);
  if (!log.Iniciar(pasta)) return;
  // This line draws the writer into Escrever(). Timing starts only once it is held there, so it
  // cannot drain the queue during the loop.
  log.Info("primeira linha, presa na escrita");
  sistema.EsperarEscritorRetido();

  constexpr std::size_t kChamadas = 200'000;
  std::vector<double> enchendo, cheia;
  enchendo.reserve(logger::kCapacidadeFila);
  cheia.reserve(kChamadas);
  // Samples are split by call number, not by asking the queue: the first kCapacidadeFila calls
  // count as filling, the rest as full.
  for (std::size_t i = 0; i < kChamadas; ++i) {
    const auto inicio = Relogio::now();
    log.Info("requisição GET /status de 127.0.0.1:{} em {}", 50000 + i % 1000, "1.5ms");
    const double ns = std::chrono::duration<double, std::nano>(Relogio::now() - inicio).count();
    (i < logger::kCapacidadeFila ? enchendo : cheia).push_back(ns);
  }
  relatar("Info(), escritor retido, fila enchendo", enchendo);
  relatar("Info(), escritor retido, fila cheia (descarta)", cheia);
  // Must come before Fechar(), so that the log is not closed with its writer still parked.
  sistema.Soltar();
  log.Fechar();
  std::error_code ignorado;
  fs::remove_all(pasta, ignorado);
}

void vazaoComEscritorLivre() {
  const fs::path pasta = pastaNova("bench_logger_livre_");
  constexpr std::size_t kLinhas = 200'000;
  std::size_t gravadas = 0;
  double segundos = 0;
  {
    logger::Log log;
    if (!log.Iniciar(pasta)) return;
    const auto inicio = Relogio::now();
    for (std::size_t i = 0; i < kLinhas; ++i) {
      log.Info("sincronização: item {} enviado; resposta em {}", i, "12.345s");
    }
    // Closing falls inside the timed span, so its cost counts in both rates below.
    log.Fechar();
    segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  }
  // Counts the lines of every file in the folder, so the total holds even if the log is spread
  // over several.
  for (const auto& entrada : fs::directory_iterator(pasta)) {
    std::ifstream arquivo(entrada.path());
    for (std::string linha; std::getline(arquivo, linha);) ++gravadas;
  }
  std::printf("escritor livre: %zu linhas oferecidas, %zu gravadas (%zu descartadas) em %.3f s\n",
              kLinhas, gravadas, kLinhas - gravadas, segundos);
  // Both rates share one time: 150000 of 200000 lines written in 0.5 s gives 300000 lines/s
  // written and 400000 offered.
  std::printf("escritor livre: %.0f linhas/s chegando ao arquivo, %.0f linhas/s oferecidas\n",
              static_cast<double>(gravadas) / segundos, static_cast<double>(kLinhas) / segundos);
  std::error_code ignorado;
  fs::remove_all(pasta, ignorado);
}

}  // namespace

int main() {
  latenciaComEscritorRetido();
  vazaoComEscritorLivre();
  return 0;
}
