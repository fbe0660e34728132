#pragma once
// The number of pending punches, kept in memory so that the status answer,
// the tray and the settings page do not read every queue file on every
// request. The count is what Contar of the folder would return (readable
// items only), kept true by the queue's own writes and removals (Adicionado,
// Removido: seen at once) and by a watch on the folder (files added, changed
// or removed by hand: seen within moments). When the watch overflows the
// folder is read again; when it cannot be had or ends (the folder removed,
// no watch on this platform) every count reads the folder, as Contar does,
// and the watch is tried again a little later.
//
// One background thread, owned here: it reads the folder once, then applies
// the watch's events. Parar stops and joins it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "erro/erro.hpp"
#include "fila/vigia.hpp"
#include "protecao/protecao.hpp"

namespace zunaro::fila {

class Contador {
 public:
  using LocalizarFila = std::function<Resultado<std::filesystem::path>()>;
  using NovaVigia =
      std::function<Resultado<std::unique_ptr<Vigia>>(const std::filesystem::path& pasta)>;
  using Relogio = std::chrono::steady_clock;

  Contador(LocalizarFila fila, std::shared_ptr<const protecao::Protetor> protetor,
           NovaVigia novaVigia = &VigiaDoSistema);
  // Parar.
  ~Contador();
  Contador(const Contador&) = delete;
  Contador& operator=(const Contador&) = delete;

  // Starts the watch in the background unless it runs, was stopped, or
  // failed less than kNovaTentativa ago. Returns at once.
  void Iniciar();

  // True while the count in memory is current, so Contar reads nothing.
  bool Pronto() const;

  // The count in memory; nothing unless Pronto.
  std::optional<std::int64_t> EmMemoria() const;

  // The pending punches. From memory when Pronto; otherwise the folder is
  // read as Contar does (0 when it cannot be listed) and the watch is tried
  // again. An error only when the folder cannot be had.
  Resultado<std::int64_t> Contar();

  // The queue's own changes, seen at once: an item just written by
  // Enfileirar, an item just delivered.
  void Adicionado(std::string_view id);
  void Removido(std::string_view id);

  // Stops and joins the thread; the count reads the folder from then on.
  // Calls after the first do nothing.
  void Parar();

  // A failed or ended watch is tried again after this long.
  static constexpr std::chrono::seconds kNovaTentativa{10};
  // After each batch of events the watch lets this long go by, so the
  // events of a burst (a drain moves a file out per delivered punch) are
  // taken together, not with one wake-up each.
  static constexpr std::chrono::milliseconds kJuntarEventos{20};

 private:
  void laco(std::filesystem::path pasta, Vigia* vigia);
  // Reads and parses one file; whether it is a readable item.
  bool legivel(const std::filesystem::path& pasta, const std::string& nome) const;
  // Every readable item's file name.
  Resultado<std::unordered_set<std::string>> ler(const std::filesystem::path& pasta) const;

  LocalizarFila fila_;
  std::shared_ptr<const protecao::Protetor> protetor_;
  NovaVigia novaVigia_;

  mutable std::mutex mutex_;               // guards what follows
  std::condition_variable parou_;          // parado_ became true
  std::unordered_set<std::string> nomes_;  // file names of readable items
  bool pronto_ = false;
  bool parado_ = false;
  bool rodando_ = false;  // the thread has not ended its loop
  Relogio::time_point proximaTentativa_{};
  std::unique_ptr<Vigia> vigia_;
  std::thread thread_;
};

}  // namespace zunaro::fila
