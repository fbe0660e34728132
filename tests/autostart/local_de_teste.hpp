#pragma once
// A place of its own where one test registers the agent to start with the
// session, so that tests never touch the user's real registration and never
// meet each other: Linux, a configuration folder in a temporary folder;
// Windows, a key of its own under HKEY_CURRENT_USER. One implementation per
// platform (linux/local_de_teste.cpp, windows/local_de_teste.cpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "autostart/autostart.hpp"
#if defined(_WIN32)
#include "autostart/windows/autostart.hpp"
#else
#include "autostart/linux/autostart.hpp"
#endif

namespace zunaro::autostart::teste {

class LocalDeTeste {
 public:
  LocalDeTeste();
  ~LocalDeTeste();
  LocalDeTeste(const LocalDeTeste&) = delete;
  LocalDeTeste& operator=(const LocalDeTeste&) = delete;

  // Where the registration goes; the executable is Programa().
  const Locais& Onde() const { return locais_; }
  void Programa(std::filesystem::path p) { *programa_ = std::move(p); }
  // A path that looks like an installed agent on this platform, under a
  // folder named `pasta` (UTF-8).
  static std::filesystem::path Instalado(const std::string& pasta);

  // The program the registration starts, as the platform's reader of it
  // (desktop session or Explorer) would take it; nothing when unregistered.
  std::optional<std::string> ProgramaRegistrado() const;
  // Removes the whole place (the folder or the key), registration included.
  void Apagar();
  // Whether anything exists at the place.
  bool Existe() const;

 private:
  std::shared_ptr<std::filesystem::path> programa_;
  Locais locais_;
  std::filesystem::path raiz_;  // Linux: the temporary folder
  std::string chave_;           // Windows: the key under HKEY_CURRENT_USER
};

}  // namespace zunaro::autostart::teste
