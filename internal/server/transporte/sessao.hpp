#pragma once
// The connections of the two listeners. Each is one byte pump over its
// stream (plain TCP, or TLS whose ALPN chose HTTP/2 or HTTP/1.1) that feeds
// the connection's protocol core (protocolo.hpp) and writes what it gives
// back; the HTTP work itself lives in the cores. Asio only.

#include <boost/asio/ssl/context.hpp>

#include "server/transporte/listener.hpp"

namespace zunaro::server::detalhe {

// Registers the connection with `servidor` and starts serving it: plain
// HTTP/1.1 (the settings listener).
void NovaSessaoHTTP(ServidorBase& servidor, tcp::socket socket);
// The same over TLS (the API listener): the handshake within its limit, then
// HTTP/2 or HTTP/1.1 as ALPN chose.
void NovaSessaoTLS(ServidorBase& servidor, tcp::socket socket, boost::asio::ssl::context& tls);

}  // namespace zunaro::server::detalhe
