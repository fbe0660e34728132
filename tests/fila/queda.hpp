#pragma once
// One crash round for the queue: run the enqueuing helper on a folder, kill
// it with SIGKILL at a chosen moment after its first confirmed punch, and
// check what it left. Shared by the crash test and bench/fila (Linux only).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "arquivo/arquivo.hpp"
#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"

namespace zunaro::fila::teste {

struct Rodada {
  bool morto = false;               // ended by our SIGKILL
  std::set<std::string> impressos;  // IDs confirmed before the kill
  long arquivosJSON = 0;
  long rasgados = 0;     // *.json files that do not parse
  long perdidos = 0;     // confirmed IDs not listed
  long temporarios = 0;  // other entries left behind (temporary files)
  std::string problema;  // first problem found, for the report
};

inline Rodada RodarEMatar(const char* ajudante, const std::filesystem::path& dir,
                          std::chrono::microseconds espera) {
  Rodada r;
  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) {
    r.problema = "pipe";
    return r;
  }
  apoio::Processo ajudanteP({ajudante, dir.string()}, apoio::AmbienteSem({}),
                            std::filesystem::path(), {{canal[1], 1}});
  close(canal[1]);
  if (ajudanteP.Erro() != 0) {
    close(canal[0]);
    r.problema = "spawn: " + std::to_string(ajudanteP.Erro());
    return r;
  }
  std::string saida;
  char buf[4096];
  bool enviado = false;
  for (;;) {
    const ssize_t n = read(canal[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    saida.append(buf, static_cast<size_t>(n));
    if (!enviado && saida.find('\n') != std::string::npos) {
      std::this_thread::sleep_for(espera);
      ajudanteP.Sinal(SIGKILL);
      enviado = true;
    }
  }
  close(canal[0]);
  if (!enviado) ajudanteP.Sinal(SIGKILL);
  const int status = ajudanteP.AguardarFim().value_or(-1);
  r.morto = enviado && status == 128 + SIGKILL;
  if (!r.morto) r.problema = "helper ended on its own, status " + std::to_string(status);

  // Only complete lines were confirmed before the kill.
  std::istringstream linhas(saida.substr(0, saida.rfind('\n') + 1));
  for (std::string id; std::getline(linhas, id);) r.impressos.insert(id);

  const ProtetorDeTeste protetor;
  auto itens = Listar(dir, protetor);
  if (!itens) {
    r.problema = itens.error().Mensagem();
    return r;
  }
  std::set<std::string> listados;
  for (const auto& i : *itens) listados.insert(i.ID);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string nome = e.path().filename().string();
    if (!nome.ends_with(".json")) {
      ++r.temporarios;
      continue;
    }
    ++r.arquivosJSON;
    auto bytes = arquivo::LerTudo(e.path());
    if (!bytes || !interpretar(protetor, *bytes)) {
      ++r.rasgados;
      if (r.problema.empty()) r.problema = "torn item file " + nome;
    }
  }
  for (const auto& id : r.impressos) {
    if (!listados.count(id)) {
      ++r.perdidos;
      if (r.problema.empty()) r.problema = "confirmed punch " + id + " lost";
    }
  }
  return r;
}

}  // namespace zunaro::fila::teste
