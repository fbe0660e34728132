/*
 * Supplies the fixed text of the settings form, cut wherever montarPaginaConfig inserts a value.
 * The form posts to /config, where handlerSalvarConfig reads the fields back by the names written
 * here, so a name must change in both places. Several cuts fall inside a quoted attribute, which
 * is why the inserted values need attribute escaping.
 */
#pragma once
// The settings page, built into the executable. The values are inserted
// between these pieces by montarPaginaConfig (handlers_paginas.hpp).

#include <string_view>

namespace zunaro::server::pagina_config {

// The same macro feeds the versao member of GET /status, so both report one version. It goes into
// the page unescaped and must hold no markup.
inline constexpr std::string_view kVersao = ZUNARO_VERSAO;

inline constexpr std::string_view kAntesDaVersao = R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zunaro Ponto Agente — Configurações</title>
<style>
  body { background: #0b1622; color: #eaf2f7; font-family: system-ui, Arial, sans-serif;
         max-width: 520px; margin: 40px auto; padding: 0 16px; }
  h1 { font-size: 20px; }
  label { display: block; font-size: 13px; color: #8aa3b8; margin-top: 16px; }
  input { display: block; width: 100%; box-sizing: border-box; padding: 10px; margin-top: 6px;
          border-radius: 8px; border: 1px solid #2a4257; background: #0f1f30; color: #fff;
          font-size: 14px; }
  input[type=checkbox] { display: inline; width: auto; margin: 0; vertical-align: middle; }
  button { margin-top: 16px; padding: 10px 20px; background: #2dd4b0; color: #03141a;
           font-weight: bold; border-radius: 8px; border: none; cursor: pointer; }
  .badge { display: inline-block; background: #12324a; font-size: 12px; padding: 4px 10px;
           border-radius: 999px; }
  .info { font-size: 13px; color: #8aa3b8; margin-top: 24px; }
</style>
</head>
<body>
<h1>Zunaro Ponto Agente</h1>
<p class="badge">Versão )";
// With version 1.2 and 3 waiting punches the badge reads "Versão 1.2 · 3 marcação(ões) pendente(s)
// de sincronização".
inline constexpr std::string_view kAntesDaContagem = " · ";
inline constexpr std::string_view kAntesDoBackend =
    R"( marcação(ões) pendente(s) de sincronização</p>
<form method="POST" action="/config">
  <label for="backend_url">URL do backend Morvedi</label>
  <input type="text" id="backend_url" name="backend_url" value=")";
inline constexpr std::string_view kAntesDoPlaceholder = R"(" placeholder=")";
// The stored token is written back into the field because saving replaces it with whatever the
// form sends.
inline constexpr std::string_view kAntesDoToken = R"(">
  <label for="terminal_token">Token do terminal (emitido em Registro de Ponto → Terminais)</label>
  <input type="password" id="terminal_token" name="terminal_token" value=")";
// Having no value attribute, a ticked box is sent as "on" and an unticked one is not sent.
inline constexpr std::string_view kAntesDoChecked =
    R"(" placeholder="cole aqui o token gerado no painel">
  <label><input type="checkbox" name="iniciar_com_windows" )";
// Then the start-with-the-system label, named as the platform names it.
inline constexpr std::string_view kAntesDoRotulo = "> ";
inline constexpr std::string_view kFim = R"(</label>
  <button type="submit">Salvar</button>
</form>
<p class="info">Este agente só existe para manter o terminal de ponto funcionando quando a internet cair — enquanto a conexão estiver normal, o terminal fala direto com o servidor.</p>
</body>
</html>
)";

}  // namespace zunaro::server::pagina_config
