#pragma once
// Every text that names the reader facility on Linux (libfprint), in one
// place: the errors of detection and of the generic test, the log line and
// the parts of the reader test page that say which facility answers.

#include <string_view>

namespace zunaro::leitores::textos {

// ---- errors ----

// Followed by the loader's message.
inline constexpr std::string_view kBibliotecaAusente = "libfprint não encontrada neste sistema";
// {} = what the library said, e.g. "g-io-error-quark 14: Permission denied".
inline constexpr std::string_view kAberturaFalhou =
    "fp_device_open falhou ({}) — nenhum leitor de digital compatível foi encontrado, ou já "
    "está em uso por outro programa";
inline constexpr std::string_view kNenhumLeitorComCaptura = "nenhum leitor com captura de imagem";
inline constexpr std::string_view kCapturaFalhou =
    "fp_device_capture falhou ({}) — reposicione o dedo e tente novamente";
inline constexpr std::string_view kPermissaoNegada =
    "o sistema negou acesso ao leitor de digital (permissão negada) — a libfprint enxerga o "
    "leitor, mas o usuário desta sessão não tem permissão para abrir o dispositivo. Instale as "
    "regras de udev da libfprint (pacote libfprint-2-2) ou peça ao administrador acesso ao "
    "leitor, reconecte-o e tente novamente.";
inline constexpr std::string_view kTempoEsgotado = "tempo esgotado esperando o dedo no leitor";
inline constexpr std::string_view kTempoEsgotadoDeteccao =
    "tempo esgotado consultando os leitores da libfprint";

// ---- detection answer ----

inline constexpr std::string_view kAvisoDeteccao =
    "Não foi possível consultar os dispositivos do sistema: ";
inline constexpr std::string_view kStatusDisponivel = "disponível";
inline constexpr std::string_view kStatusEmUso = "em uso";

// ---- log ----

// fmt format: unit identifier, sample size in bytes.
inline constexpr std::string_view kLogTesteGenerico =
    "teste genérico libfprint: unidade {}, amostra de {} bytes";

// ---- reader test page ----

inline constexpr std::string_view kPaginaSubtitulo =
    "Mostra o que a libfprint detecta fisicamente (qualquer marca de leitor suportada por ela) e "
    "se este agente já sabe capturar dele de verdade.";
inline constexpr std::string_view kPaginaBotaoGenerico = "Testar via libfprint (genérico)";
inline constexpr std::string_view kPaginaNotaGenerico =
    "usa a libfprint do sistema, funciona com qualquer leitor suportado por ela sem SDK nenhum, "
    "mas serve só para confirmar que o leitor responde — não é o mesmo caminho usado para gravar "
    "a digital do funcionário.";
inline constexpr std::string_view kPaginaNenhumDetectado =
    "Nenhum leitor biométrico detectado pela libfprint nesta máquina.";
inline constexpr std::string_view kPaginaRespondeuVia = "Leitor respondeu via libfprint (unidade ";

}  // namespace zunaro::leitores::textos
