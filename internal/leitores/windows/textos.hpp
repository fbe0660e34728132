#pragma once
// Every text that names the reader facility on Windows (Get-PnpDevice through
// Windows PowerShell for the list, the Windows Biometric Framework for the
// generic test), in one place: the errors of detection and of the generic
// test, the log line and the parts of the reader test page that say which
// facility answers.

#include <string_view>

namespace zunaro::leitores::textos {

// ---- errors ----

// Followed by the loader's message.
inline constexpr std::string_view kBibliotecaAusente =
    "winbio.dll não encontrada nesta versão do Windows";
// {} = the status code, "0x" and eight upper-case hexadecimal digits.
inline constexpr std::string_view kAberturaFalhou =
    "WinBioOpenSession falhou ({}) — nenhum leitor de digital certificado (WBF) foi encontrado, "
    "ou já está em uso por outro programa";
// {} = "0x%08X, motivo de rejeição %d": the status code and the reject detail.
inline constexpr std::string_view kCapturaFalhou =
    "WinBioCaptureSample falhou ({}) — reposicione o dedo e tente novamente";
inline constexpr std::string_view kPermissaoNegada =
    "Windows negou acesso à captura genérica (ERROR_ACCESS_DENIED) — o WinBio permite abrir "
    "sessão e enxergar o leitor, mas reserva a captura de amostra do pool do sistema só para "
    "componentes confiáveis do próprio Windows (ex.: tela de login), mesmo rodando como "
    "Administrador. Confirma, na prática, que só o SDK do fabricante (seção 28.13) consegue "
    "capturar de verdade.";
inline constexpr std::string_view kTempoEsgotado = "tempo esgotado esperando o dedo no leitor";
inline constexpr std::string_view kTempoEsgotadoDeteccao =
    "tempo esgotado consultando os dispositivos do Windows";
// The device query's program. {} = its file name ("powershell.exe").
inline constexpr std::string_view kIniciarPrograma = "iniciar {}";
inline constexpr std::string_view kLerSaida = "ler a saída do {}";
// {} = the file name, the exit status in decimal and in hexadecimal.
inline constexpr std::string_view kProgramaTerminouComErro =
    "{} terminou com o código de saída {} (0x{:08X})";
inline constexpr std::string_view kProgramaInterrompido = "{} encerrado antes de terminar";
// {} = the file name, the limit in bytes.
inline constexpr std::string_view kSaidaGrandeDemais = "a saída do {} passou de {} bytes";
// The loaded winbio.dll lacks one of the four procedures; {} = its name.
inline constexpr std::string_view kProcedimentoAusente = "{} ausente";

// ---- detection answer ----

inline constexpr std::string_view kAvisoDeteccao =
    "Não foi possível consultar os dispositivos do Windows: ";

// ---- log ----

// fmt format: unit identifier, sample size in bytes.
inline constexpr std::string_view kLogTesteGenerico =
    "teste genérico WinBio: unidade {}, amostra de {} bytes";

// ---- reader test page ----

inline constexpr std::string_view kPaginaSubtitulo =
    "Mostra o que o Windows detecta fisicamente (qualquer marca de leitor) e se este agente já "
    "sabe capturar dele de verdade.";
inline constexpr std::string_view kPaginaBotaoGenerico = "Testar via Windows (genérico)";
inline constexpr std::string_view kPaginaNotaGenerico =
    "usa o Windows Biometric Framework, funciona com qualquer leitor certificado sem SDK nenhum, "
    "mas serve só para confirmar que o leitor responde — não é o mesmo caminho usado para gravar "
    "a digital do funcionário.";
inline constexpr std::string_view kPaginaNenhumDetectado =
    "Nenhum leitor biométrico detectado pelo Windows nesta máquina.";
inline constexpr std::string_view kPaginaRespondeuVia = "Leitor respondeu via Windows (unidade ";

}  // namespace zunaro::leitores::textos
