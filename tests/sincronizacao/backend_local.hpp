#pragma once
// A real backend stand-in for the client's tests: tests/apoio/backend_falso.py
// run as a child process on 127.0.0.1 (port chosen by the system), over plain
// HTTP or over TLS with certificates made by a throw-away test CA.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/processo.hpp"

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
  AutoAssinado,  // signed by itself, names 127.0.0.1: not to be trusted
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
  // scheme://127.0.0.1:port/<comportamento>
  std::string URL(std::string_view comportamento) const;
  // Every request received so far, in order.
  std::vector<Requisicao> Recebidas() const;

  // The test CA's certificate, for the client's trusted roots.
  static std::string ArquivoCA();

 private:
  fs::path pasta_;
  std::optional<apoio::Processo> servidor_;
  int porta_ = 0;
  bool tls_ = false;
};

}  // namespace zunaro::sincronizacao::teste
