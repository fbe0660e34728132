#pragma once
// The settings form as its save handler reads it: the Content-Type value that
// says whether the body is a form, and the URL-encoded fields of the body and
// the query.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.hpp"

namespace zunaro::server {

// Largest URL-encoded body the settings form accepts.
inline constexpr std::size_t kMaxCorpoFormulario = 10'485'760;

// Fields in order of appearance: name and value, both decoded.
using CamposFormulario = std::vector<std::pair<std::string, std::string>>;

// The media type of a Content-Type value ("type/subtype", lower case), or
// nullopt when the value cannot be read: a type that is not a token pair,
// or a parameter that is not token=token / token="quoted", or one repeated.
std::optional<std::string> tipoDeMidia(std::string_view valor);

// Appends the fields of "a=1&b=2" ("+" is a space); empty pieces are
// skipped, a piece without "=" has an empty value. False when an escape is
// malformed.
bool lerCampos(std::string_view texto, CamposFormulario& campos);

// The URL-encoded body's fields first, then the query's. nullopt when the
// form cannot be read (malformed percent-encoding, body over the cap,
// unreadable content type).
std::optional<CamposFormulario> lerFormulario(const Requisicao& r);

// The value of the first field named `nome`; empty when there is none.
std::string primeiroValor(const CamposFormulario& campos, std::string_view nome);

}  // namespace zunaro::server
