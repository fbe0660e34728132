#pragma once
// The agent's diagnostic log: "agente.log" in the log folder, written by one
// background thread from a bounded queue of finished lines and rotated by size
// into agente.log.1 (newest) to agente.log.3 (oldest).
//
// Callers never wait for the disk: a line is formatted on the caller's thread
// and appended to the queue; when the queue is full the line is dropped. The
// queue has a lock of its own that nobody holds across I/O, and the started
// flag is an atomic, so a stalled write never reaches a caller. The writer
// takes everything queued at once and writes it with one call, so a busy
// service (one line per request) costs one write per wake-up, not per line.
// Before Iniciar succeeds, lines go to standard error instead.
//
// Whatever a message holds, it stays on its own line: control bytes in it
// (format text and arguments alike) are written as escapes, "\r", "\n" and
// "\t" for those three and "\xNN" (upper-case hex) for the other bytes below
// 0x20 and for DEL. Bytes from 0x80 on are written as they are.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "erro/erro.hpp"

namespace zunaro::logger {

namespace fs = std::filesystem;

inline constexpr std::size_t kCapacidadeFila = 500;
// A file larger than this is rotated before the next line is written.
inline constexpr std::uint64_t kTamanhoRotacao = 5'242'880;
inline constexpr std::string_view kNomeArquivo = "agente.log";

// What the log needs from the operating system (<plataforma>/logger.cpp).
// Tests wrap the real one to hold up the writer.
using Descritor = std::intptr_t;

class Sistema {
 public:
  virtual ~Sistema() = default;
  // Write-only, append, created when missing with permission 0600.
  virtual Resultado<Descritor> Abrir(const fs::path& caminho) = 0;
  virtual Resultado<std::uint64_t> Tamanho(Descritor arquivo) = 0;
  // Writes all of `bytes` or fails.
  virtual Status Escrever(Descritor arquivo, std::string_view bytes) = 0;
  virtual void Fechar(Descritor arquivo) = 0;
  // Replaces an existing `para`.
  virtual Status Renomear(const fs::path& de, const fs::path& para) = 0;
};

// The operating system's own; lives for the whole process.
Sistema& SistemaDoSO();

struct Opcoes {
  std::size_t capacidade = kCapacidadeFila;
  std::uint64_t tamanhoRotacao = kTamanhoRotacao;
  Sistema* sistema = nullptr;  // nullptr: SistemaDoSO()
  // Longest Fechar waits for queued lines and for a write in progress, so a
  // dead disk cannot keep the agent from quitting.
  std::chrono::milliseconds prazoFechar{5000};
  // Tests: called by Fechar once the queue takes no more lines, before the
  // queued ones are waited for.
  std::function<void()> aoComecarFechar;
};

// One log. The process has one (DoProcesso, used by Info/Warn/Error below);
// tests make their own.
class Log {
 public:
  explicit Log(Opcoes opcoes = {});
  // Stops the writer; lines still queued are dropped.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens "agente.log" in `pasta` and starts the writer. A second call
  // succeeds and changes nothing; a failed call leaves the log unstarted.
  Status Iniciar(const fs::path& pasta);
  // Writes out the lines queued so far, then closes the file. Lines written
  // afterwards are dropped; the log stays started.
  void Fechar();
  bool Iniciado() const noexcept { return iniciado_.load(std::memory_order_acquire); }

  template <class... Args>
  void Info(fmt::format_string<Args...> formato, Args&&... args) {
    escrever("INFO", formato, fmt::make_format_args(args...));
  }
  template <class... Args>
  void Warn(fmt::format_string<Args...> formato, Args&&... args) {
    escrever("WARN", formato, fmt::make_format_args(args...));
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> formato, Args&&... args) {
    escrever("ERROR", formato, fmt::make_format_args(args...));
  }

 private:
  void escrever(std::string_view nivel, fmt::string_view formato, fmt::format_args args) noexcept;
  Status abrirArquivo();
  void consumir();
  // `bytes` holds whole lines; `fins` the end of each, in order.
  void gravar(std::string_view bytes, const std::vector<std::size_t>& fins);
  void rotacionar();

  const Opcoes opcoes_;
  Sistema& sistema_;

  std::atomic<bool> iniciado_{false};

  // Log lock: folder and current file. The writer holds it across each
  // batch's size check, rotations and writes; callers of Info/Warn/Error
  // never take it.
  std::mutex mutex_;
  fs::path pasta_;
  std::optional<Descritor> arquivo_;

  // Queue lock: held only to append a line or to take the whole queue,
  // never across I/O.
  std::mutex filaMutex_;
  std::condition_variable temLinha_;
  std::condition_variable linhaGravada_;
  std::string fila_;                   // the queued lines, back to back
  std::vector<std::size_t> finsFila_;  // where each of them ends in fila_
  bool escritorDormindo_ = false;      // waits on temLinha_ and nobody woke it yet
  std::uint64_t aceitas_ = 0;          // lines ever queued
  std::uint64_t tratadas_ = 0;         // lines the writer has finished with
  bool encerrando_ = false;            // Fechar called: queue takes nothing more
  bool parar_ = false;                 // destructor: writer ends

  std::thread escritor_;
};

// The process's log. It exists before main and is never destroyed, so it
// may be used from static initialisation, from any thread and during exit.
Log& DoProcesso();

Status Iniciar(const fs::path& pasta);
void Fechar();

template <class... Args>
void Info(fmt::format_string<Args...> formato, Args&&... args) {
  DoProcesso().Info(formato, std::forward<Args>(args)...);
}
template <class... Args>
void Warn(fmt::format_string<Args...> formato, Args&&... args) {
  DoProcesso().Warn(formato, std::forward<Args>(args)...);
}
template <class... Args>
void Error(fmt::format_string<Args...> formato, Args&&... args) {
  DoProcesso().Error(formato, std::forward<Args>(args)...);
}

}  // namespace zunaro::logger
