#pragma once
// A tray layer for tests: records every call, keeps the menu as the user
// would see it, and lets a test click an entry or end the session.
//
// Executar runs the on-ready action on a thread of its own at once, then
// waits for Sair (or FimDaSessao) and runs the on-exit action on the calling
// thread. Like the desktop's layer it does not wait for the on-ready action;
// the fake's destructor does.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/camada.hpp"

namespace zunaro::tray::teste {

struct ItemFalso {
  enum class Tipo { item, caixa, subitem, separador };
  Tipo tipo = Tipo::item;
  Entrada id = 0;
  Entrada pai = 0;
  std::string titulo;
  std::string ajuda;
  bool desabilitado = false;
  bool marcado = false;
  std::size_t bytesIcone = 0;  // 0: no icon
  // Every title the entry had, in order.
  std::vector<std::string> titulos;
};

class CamadaFalsa final : public Camada {
 public:
  CamadaFalsa() = default;
  ~CamadaFalsa() override;
  CamadaFalsa(const CamadaFalsa&) = delete;
  CamadaFalsa& operator=(const CamadaFalsa&) = delete;

  void Executar(std::function<void()> aoFicarPronta, std::function<void()> aoSair) override;
  void DefinirIcone(Imagem imagem) override;
  void DefinirDica(std::string_view dica) override;
  Entrada AdicionarItem(std::string_view titulo, std::string_view ajuda) override;
  Entrada AdicionarCaixa(std::string_view titulo, std::string_view ajuda, bool marcada) override;
  Entrada AdicionarSubitem(Entrada pai, std::string_view titulo, std::string_view ajuda) override;
  void AdicionarSeparador() override;
  void DefinirIconeItem(Entrada entrada, Imagem imagem) override;
  void DefinirTitulo(Entrada entrada, std::string_view titulo) override;
  void Desabilitar(Entrada entrada) override;
  void Marcar(Entrada entrada, bool marcada) override;
  std::optional<Entrada> EsperarClique(std::span<const Entrada> entradas) override;
  void Sair() override;

  // ---- for the test ----
  // The entry with this title (first match), or nothing.
  std::optional<ItemFalso> Item(std::string_view titulo) const;
  std::optional<ItemFalso> ItemPorId(Entrada id) const;
  std::vector<ItemFalso> Menu() const;
  std::vector<std::string> Chamadas() const;
  std::string Dica() const;
  std::size_t BytesIcone() const;
  int PedidosDeSaida() const;

  // A user's click on the entry titled `titulo`: true when a task took it.
  bool Clicar(std::string_view titulo);
  // Polls until a task waits for that entry's click (false after `prazo`).
  bool EsperarAguardando(std::string_view titulo,
                         std::chrono::milliseconds prazo = std::chrono::seconds(20));
  // Polls until `condicao` holds (false after `prazo`).
  bool EsperarQue(const std::function<bool()>& condicao,
                  std::chrono::milliseconds prazo = std::chrono::seconds(20)) const;
  // Waits until the on-ready action has returned.
  void EsperarPronta();
  // The session ends (what SIGTERM does to the desktop layer).
  void FimDaSessao() { Sair(); }

 private:
  void anotar(std::string chamada);
  ItemFalso* achar(Entrada id);

  mutable std::mutex mutex_;
  std::condition_variable sair_;
  int pedidosDeSaida_ = 0;
  bool prontaAtiva_ = false;
  std::vector<ItemFalso> menu_;
  std::vector<std::string> chamadas_;
  std::string dica_;
  std::size_t bytesIcone_ = 0;
  Cliques cliques_;
};

}  // namespace zunaro::tray::teste
