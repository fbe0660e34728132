#pragma once
// A deliberately small HTTP/1.1 client over blocking sockets (and OpenSSL
// for TLS), so tests can send exactly the bytes they mean: half a header, a
// huge header, two requests on one connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zunaro::server::teste {

struct RespostaHTTP {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  std::optional<std::string> Cabecalho(std::string_view nome) const;
};

struct OpcoesTLS {
  int versaoMaxima = 0;  // e.g. TLS1_1_VERSION; 0 = library default
  std::string alpn;      // wire format, e.g. "\x02h2\x08http/1.1"
};

class Conexao {
 public:
  // nullptr when the connection (or the handshake) fails.
  static std::unique_ptr<Conexao> Abrir(std::uint16_t porta, bool tls, OpcoesTLS opcoes = {},
                                        const char* ip = "127.0.0.1");
  ~Conexao();

  bool Enviar(std::string_view bytes);
  // One answer. `semCorpo` for the answer to HEAD.
  std::optional<RespostaHTTP> Ler(bool semCorpo = false);
  // True when the server closes the connection within `ms` (data read meanwhile
  // is discarded).
  bool FechadaEm(int ms);
  std::string AlpnNegociado() const;

 private:
  Conexao() = default;
  long receber(char* dados, std::size_t n);

  std::intptr_t fd_ = -1;  // apoio::Soquete
  void* ctx_ = nullptr;    // SSL_CTX*
  void* ssl_ = nullptr;    // SSL*
  std::string pendente_;
};

// One request on a fresh connection with "Connection: close".
std::optional<RespostaHTTP> Pedir(std::uint16_t porta, bool tls, std::string_view metodo,
                                  std::string_view alvo,
                                  std::vector<std::pair<std::string, std::string>> cabecalhos = {},
                                  std::string_view corpo = {});

// "METODO alvo HTTP/1.1" with Host 127.0.0.1:<porta>, the given headers and
// the body with its Content-Length.
std::string MontarPedido(std::uint16_t porta, std::string_view metodo, std::string_view alvo,
                         const std::vector<std::pair<std::string, std::string>>& cabecalhos,
                         std::string_view corpo, bool fechar);

}  // namespace zunaro::server::teste
