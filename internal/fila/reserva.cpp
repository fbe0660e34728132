/*
 * Decides whether the queue may take another item, testing the known count first, which costs no
 * system call, and then probing the disk through the replaceable espacoLivre. An unknown count or
 * an unset probe skips its own test.
 */
#include "fila/reserva.hpp"

#include <fmt/format.h>

#include <system_error>

#include "arquivo/arquivo.hpp"

namespace zunaro::fila {

Resultado<std::uint64_t> EspacoLivre(const std::filesystem::path& pasta) {
  std::error_code ec;
  const auto espaco = std::filesystem::space(pasta, ec);
  if (ec) {
    return Falha(Erro::DoSistema(ec, fmt::format("espaço livre de {}", arquivo::TextoUtf8(pasta))));
  }
  return static_cast<std::uint64_t>(espaco.available);
}

Status Cabe(const std::filesystem::path& dir, std::optional<std::int64_t> pendentes,
            const Reserva& reserva) {
  if (pendentes && *pendentes >= reserva.maximoItens) {
    return Falha(fmt::format("fila local cheia: {} marcações pendentes (limite {})", *pendentes,
                             reserva.maximoItens));
  }
  if (!reserva.espacoLivre) return {};
  auto livre = reserva.espacoLivre(dir);
  if (livre && *livre < reserva.livreMinimo) {
    // Division rounds down: one byte under a 64 MiB reserve is reported as 63 MiB free.
    constexpr std::uint64_t kMiB = 1024 * 1024;
    return Falha(
        fmt::format("espaço livre em disco abaixo da reserva: {} MiB livres (reserva {} MiB)",
                    *livre / kMiB, reserva.livreMinimo / kMiB));
  }
  return {};
}

}  // namespace zunaro::fila
