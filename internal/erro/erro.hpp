#pragma once
// Errors as values. Every operation of ours that can fail returns
// Resultado<T> (or Status when there is nothing to return); nothing of ours
// throws. An error that gains context wraps its cause: the message becomes
// "frase: causa" and the cause stays reachable, so a caller several layers up
// can still ask "was this a missing file?".

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace zunaro {

class Erro {
 public:
  // A new error with a message of its own and no cause.
  explicit Erro(std::string mensagem);

  // An error reported by the operating system or a library through an
  // error_code; the message is "operacao: <system text>" when operacao is
  // given, the system text alone otherwise.
  static Erro DoSistema(std::error_code codigo, std::string_view operacao = {});
  // Shortcut for errno values.
  static Erro DoErrno(int numero, std::string_view operacao = {});

  // "%w": a new error whose message is "frase: <cause's message>" and whose
  // cause is kept attached.
  static Erro Envolver(std::string_view frase, Erro causa);

  const std::string& Mensagem() const noexcept { return mensagem_; }
  // The wrapped error, or nullptr for an error without cause.
  const Erro* Causa() const noexcept { return causa_.get(); }
  // The system code of this error itself (empty for our own errors).
  std::error_code Codigo() const noexcept { return codigo_; }

  // True when this error or any error in its chain of causes carries a code
  // equivalent to `condicao` (e.g. std::errc::no_such_file_or_directory).
  bool E(std::errc condicao) const noexcept;
  bool E(std::error_code codigo) const noexcept;

 private:
  std::string mensagem_;
  std::error_code codigo_;
  std::shared_ptr<const Erro> causa_;  // shared: errors are copied freely
};

template <class T>
using Resultado = std::expected<T, Erro>;
using Status = std::expected<void, Erro>;

inline std::unexpected<Erro> Falha(Erro e) {
  return std::unexpected<Erro>(std::move(e));
}
inline std::unexpected<Erro> Falha(std::string mensagem) {
  return std::unexpected<Erro>(Erro(std::move(mensagem)));
}

// Wraps the error of a failed result with a phrase; use as
//   if (!r) return Falha(Envolver("ler configuração", r.error()));
inline Erro Envolver(std::string_view frase, Erro causa) {
  return Erro::Envolver(frase, std::move(causa));
}

}  // namespace zunaro

// "{}" of an error prints its message, as "%v" does in the texts we log.
template <>
struct fmt::formatter<zunaro::Erro> : fmt::formatter<std::string_view> {
  template <class Contexto>
  auto format(const zunaro::Erro& e, Contexto& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Mensagem(), ctx);
  }
};
