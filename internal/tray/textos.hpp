/*
 * Compile-time UTF-8 constants that the shell in tray.cpp passes to the tray layer as menu titles
 * and help, or to message boxes. Texts holding "{}" go through fmt::runtime, so the compiler does
 * not check them: a placeholder added without a matching argument throws fmt::format_error when
 * the text is shown.
 */
#pragma once
// Every text the tray shows or logs, in one place.

#include <string_view>

#include "autostart/textos.hpp"

namespace zunaro::tray::textos {

// The Windows layer cuts the tip to its 128-character buffer, terminator included.
inline constexpr std::string_view kDica = "Zunaro Ponto Agente — terminal de ponto (REP-P)";

// Stays until the start hook returns, then kStatusAtivo or kStatusFalha replaces it.
inline constexpr std::string_view kStatusIniciando = "Status: iniciando...";
// The Windows layer discards this and the other help texts, since its menus have no tooltips.
inline constexpr std::string_view kAjudaStatus = "Situação atual do agente";
inline constexpr std::string_view kStatusAtivo = "Status: ativo";
inline constexpr std::string_view kStatusFalha = "Status: falha ao iniciar";

// The dash stands until the first count, which follows the start hook and, if that failed, the
// closing of its message box.
inline constexpr std::string_view kPendentesInicial = "Marcações pendentes: —";
inline constexpr std::string_view kAjudaPendentes =
    "Marcações capturadas off-line aguardando sincronização";
// Replaces the count when the queue cannot be read; the next successful tick restores a number.
inline constexpr std::string_view kPendentesErro = "Marcações pendentes: erro";
// "Marcações pendentes: %d"
inline constexpr std::string_view kPendentesFormato = "Marcações pendentes: {}";

inline constexpr std::string_view kAutostart = autostart::textos::kRotulo;
inline constexpr std::string_view kAjudaAutostart = autostart::textos::kAjuda;

inline constexpr std::string_view kConfig = "Abrir configurações";
inline constexpr std::string_view kAjudaConfig = "Abre a janela de configurações do agente";
inline constexpr std::string_view kTestar = "Testar leitor de digital";
inline constexpr std::string_view kAjudaTestar =
    "Mostra os leitores biométricos detectados e testa uma captura";
inline constexpr std::string_view kLogs = "Ver logs";
inline constexpr std::string_view kAjudaLogs = "Abre a pasta com os arquivos de log do agente";
// Parent of kSobre and kSite, so the click loop does not wait on it.
inline constexpr std::string_view kAjuda = "Ajuda";
inline constexpr std::string_view kAjudaAjuda = "Ajuda e suporte";
inline constexpr std::string_view kSobre = "Sobre";
inline constexpr std::string_view kAjudaSobre = "Informações sobre o Zunaro Ponto Agente";
inline constexpr std::string_view kSite = "Site do Desenvolvedor";
inline constexpr std::string_view kAjudaSite = "Abre o site do desenvolvedor no navegador";
inline constexpr std::string_view kSair = "Sair";
inline constexpr std::string_view kAjudaSair = "Encerra o agente";

// ZUNARO_VERSAO must expand to a string literal, as adjacent literals are joined here.
inline constexpr std::string_view kTextoSobre =
    "Zunaro Ponto Agente v" ZUNARO_VERSAO
    "\nMantém o terminal de ponto funcionando quando a internet cair, "
    "sincronizando as marcações capturadas off-line assim que a conexão volta.";
inline constexpr std::string_view kFalhaIniciarCaixa =
    "Não foi possível iniciar o serviço local:\n{}";
// After this box both the saved setting and the check mark keep their old value.
inline constexpr std::string_view kFalhaAutostartCaixa =
    "Não foi possível alterar a inicialização automática:\n{}";

// The windows show the pages of the settings listener, on a port fixed for
// the whole machine. "{}" is that port.
inline constexpr std::string_view kPaginaPortaOcupadaCaixa =
    "Não foi possível abrir a página: a porta {} está em uso por outro agente (o de outra sessão "
    "de usuário neste computador).\nEncerre o agente na outra sessão e inicie este novamente.";
inline constexpr std::string_view kPaginaIndisponivelCaixa = "Não foi possível abrir a página:\n{}";
// Fills the "{}" of kPaginaIndisponivelCaixa when the service slot is empty.
inline constexpr std::string_view kSemServicoLocal = "o serviço local não foi iniciado";

}  // namespace zunaro::tray::textos
