#pragma once
// A private X server (Xvfb) for the tests that put windows on a screen, and
// the few X tools they drive it with.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/processo.hpp"

namespace zunaro::winui::teste {

class Tela {
 public:
  // Starts Xvfb on a free display and points DISPLAY at it; nullopt when
  // Xvfb is missing or does not come up.
  static std::optional<Tela> Iniciar();
  Tela(Tela&& outra) noexcept = default;
  Tela& operator=(Tela&&) = delete;
  ~Tela();

  const std::string& Nome() const { return nome_; }

 private:
  Tela(std::unique_ptr<apoio::Processo> xvfb, std::string nome)
      : xvfb_(std::move(xvfb)), nome_(std::move(nome)) {}
  std::unique_ptr<apoio::Processo> xvfb_;
  std::string nome_;
};

// Runs a command (argv, no shell) and returns its standard output; nullopt
// when it cannot be run or fails.
std::optional<std::string> Executar(const std::vector<std::string>& argv);

// Window ids whose title matches `regex` exactly (xdotool search --name).
std::vector<std::string> JanelasComTitulo(const std::string& titulo);

// Saves the whole screen as a PNG; true on success.
bool Capturar(const std::string& arquivo);

// The colour "r,g,b" of one pixel of a PNG, or empty.
std::string Pixel(const std::string& arquivo, int x, int y);

}  // namespace zunaro::winui::teste
