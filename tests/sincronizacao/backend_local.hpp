#pragma once
// A real backend stand-in for the client's tests, on 127.0.0.1 (port chosen
// by the system), over plain HTTP or over TLS with certificates made by a
// throw-away test CA. Linux runs tests/apoio/backend_falso.py as a child
// process (linux/backend_local.cpp); Windows serves the same behaviours from
// a thread of the test (windows/backend_local.cpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunaro::sincronizacao::teste {

namespace fs = std::filesystem;

struct Requisicao {
  std::string metodo;
  std::string caminho;
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // names in lower case
  std::string Cabecalho(std::string_view nome) const;
};

enum class Tls {
  Nenhum,
  Confiavel,     // signed by the test CA, names 127.0.0.1 and localhost
  AutoAssinado,  // signed by itself, names 127.0.0.1 (and localhost): not to be trusted
  NomeErrado,    // signed by the test CA, but for another host name
};

class BackendLocal {
 public:
  // `roteiro`: the behaviours served under /roteiro, comma-separated.
  explicit BackendLocal(Tls tls = Tls::Nenhum, std::string roteiro = "aceitar");
  ~BackendLocal();
  BackendLocal(const BackendLocal&) = delete;
  BackendLocal& operator=(const BackendLocal&) = delete;

  bool Ativo() const { return porta_ > 0; }
  // scheme://127.0.0.1:port/<comportamento>; on Windows an HTTPS backend is
  // reached as localhost (Schannel matches a DNS name, not an IP address).
  std::string URL(std::string_view comportamento) const;
  // Every request received so far, in order.
  std::vector<Requisicao> Recebidas() const;

  // The test CA's certificate, for the client's trusted roots.
  static std::string ArquivoCA();
  // The same, DER-encoded (Windows: for the user's root store).
  static std::string CADer();

 private:
  struct Estado;
  fs::path pasta_;
  std::unique_ptr<Estado> estado_;
  int porta_ = 0;
  bool tls_ = false;
};

}  // namespace zunaro::sincronizacao::teste
