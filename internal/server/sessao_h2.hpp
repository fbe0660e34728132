#pragma once
// HTTP/2 connections of the API listener: the TLS stream, once ALPN chose
// "h2", is served by an HTTP/2 session (h2.hpp) instead of the HTTP/1.1 one.
// Asio only; Beast stays out of this path.

#include <boost/asio/ssl/stream.hpp>

#include <memory>

#include "server/listener.hpp"

namespace zunaro::server::detalhe {

// Registers the connection with `servidor` and starts serving it. The TLS
// handshake is already done.
std::shared_ptr<SessaoBase> NovaSessaoH2(ServidorBase& servidor,
                                         boost::asio::ssl::stream<tcp::socket>&& fluxo);

}  // namespace zunaro::server::detalhe
