// Plain HTTP connections (the settings listener).

#include "server/transporte/sessao.hpp"

namespace zunaro::server::detalhe {

namespace {

class ServidorHTTP final : public ServidorBase {
 public:
  using ServidorBase::ServidorBase;
  // Called here because novaConexao is pure virtual in the base, and its destructor runs once this
  // class's part is gone.
  ~ServidorHTTP() override { liberar(); }

 private:
  // The session enters the server's table before it starts, so a shutdown can find it.
  void novaConexao(tcp::socket socket) override { NovaSessaoHTTP(*this, std::move(socket)); }
};

}  // namespace

std::unique_ptr<Servidor> NovoServidorHTTP(Handler handler, Limites limites, Trabalhadores& pool,
                                           std::shared_ptr<contexto::Contexto> raiz) {
  return std::make_unique<ServidorHTTP>(std::move(handler), limites, pool, std::move(raiz));
}

}  // namespace zunaro::server::detalhe
