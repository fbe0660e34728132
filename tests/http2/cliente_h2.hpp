#pragma once
// A small HTTP/2 client for tests: nghttp2's client session over a blocking
// TLS socket, so a test can do what curl will not (ignore the server's stream
// bound, reset a stream mid-request, send an oversized header list) and see
// every reset and GOAWAY.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct nghttp2_session;

namespace zunaro::teste {

using Campos = std::vector<std::pair<std::string, std::string>>;

struct FluxoCliente {
  int status = 0;
  Campos cabecalhos;  // names in lower case, as received
  std::string corpo;
  bool fechado = false;
  std::uint32_t codigo = 0;  // RST_STREAM error code (0 for a normal end)
  std::optional<std::string> Cabecalho(const std::string& nome) const;
};

class ClienteH2 {
 public:
  // Connects to 127.0.0.1:<porta>, offers only "h2" and sends the preface.
  // `semLimite`: ignore the server's concurrent stream bound.
  static std::unique_ptr<ClienteH2> Conectar(std::uint16_t porta, bool semLimite = false);
  ~ClienteH2();

  // Submits a request; `corpo` nullopt sends no body (END_STREAM on
  // HEADERS). `fimDoCorpo` false leaves the stream open after the body.
  std::int32_t Pedir(const std::string& metodo, const std::string& caminho, Campos extras = {},
                     std::optional<std::string> corpo = std::nullopt, bool fimDoCorpo = true);
  void Resetar(std::int32_t id);

  // Exchanges bytes until `pronto` holds, the connection ends or `limite`.
  bool Rodar(const std::function<bool()>& pronto,
             std::chrono::milliseconds limite = std::chrono::milliseconds(20000));
  // Until stream `id` is closed.
  bool Esperar(std::int32_t id,
               std::chrono::milliseconds limite = std::chrono::milliseconds(20000));

  const FluxoCliente& Fluxo(std::int32_t id) { return fluxos_[id]; }
  bool GoawayRecebido() const { return goaway_; }
  bool Fechada() const { return fechada_; }
  std::uint32_t MaxFluxosDoServidor() const;
  // Drops the TCP connection at once.
  void Derrubar();

 private:
  ClienteH2() = default;
  bool enviarPendente();
  struct Chamadas;
  friend struct Chamadas;

  std::intptr_t fd_ = -1;  // apoio::Soquete
  void* ctx_ = nullptr;
  void* ssl_ = nullptr;
  nghttp2_session* sessao_ = nullptr;
  std::map<std::int32_t, FluxoCliente> fluxos_;
  std::map<std::int32_t, std::pair<std::string, std::size_t>> corpos_;
  bool goaway_ = false;
  bool fechada_ = false;
};

}  // namespace zunaro::teste
