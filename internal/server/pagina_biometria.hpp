/*
 * Holds the reader test page as constant text pieces that paginaTestarBiometria joins, putting
 * platform texts into the gaps and two generated constants at the head of the script. Each piece
 * but the last ends inside an element that a later one closes, so they form a page only in their
 * declared order. Once loaded, the script fills both lists from GET /diagnostico_biometria, and
 * the two test buttons post to /testar_captura and /testar_captura_winbio. Those handlers answer
 * 200 even when a capture fails, so the script decides by the success member of the JSON and not
 * by the HTTP status.
 */
#pragma once
// The reader test page, built into the executable. The texts that name the
// platform's reader facility come from leitores/textos.hpp and are put in
// where the pieces below end (paginaTestarBiometria, handlers_paginas.hpp).
// Everything an answer brings is put into the page with textContent, never
// as markup, and every request goes to the page's own listener.

#include <string_view>

namespace zunaro::server::pagina_biometria {

// The style tag must stay free of attributes: fontesEmbutidas searches for the literal tag to hash
// its content for the Content-Security-Policy, and a sheet without a hash is refused by the
// browser. The hash is taken from the built page, so rules can be edited without touching the
// policy, but style attributes on elements would not be covered. The #resultado[hidden] rule has
// the same specificity as the .ok and .erro rules, so it has to come after them to win while the
// box is hidden.
inline constexpr std::string_view kAntesDoSubtitulo = R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zunaro Ponto Agente — Testar biometria</title>
<style>
  body { background: #0b1622; color: #eaf2f7; font-family: system-ui, -apple-system, "Segoe UI",
         Roboto, Arial, sans-serif; max-width: 560px; margin: 32px auto; padding: 0 16px; }
  h1 { font-size: 20px; margin-bottom: 4px; }
  h2 { font-size: 14px; color: #8aa3b8; margin: 24px 0 8px; font-weight: 600; }
  .sub { color: #8aa3b8; font-size: 13px; margin-top: 0; }
  ul { list-style: none; padding: 0; margin: 0; }
  li { background: #0f1f30; color: #eaf2f7; border: 1px solid #2a4257; border-radius: 8px;
       padding: 10px 12px; margin-bottom: 8px; font-size: 14px; }
  li.vazio { background: #0b1622; color: #8aa3b8; font-style: italic; border-style: dashed; }
  .nome { font-weight: bold; }
  .det { color: #8aa3b8; font-size: 12px; margin-top: 4px; }
  .badge { display: inline-block; font-size: 11px; padding: 2px 8px; border-radius: 999px; }
  .badge-ok { background: #0f3d2e; color: #2dd4b0; }
  .badge-nao { background: #3d1f1f; color: #f28b82; }
  .botoes { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 20px; }
  button { flex: 1 1 auto; padding: 10px 12px; border-radius: 8px; border: none; cursor: pointer;
           font-size: 13px; font-weight: bold; background: #2dd4b0; color: #03141a; }
  button.secundario { background: #1c3348; color: #eaf2f7; }
  button.terciario { background: none; color: #8aa3b8; border: 1px solid #2a4257; }
  button:disabled { opacity: 0.5; cursor: default; }
  .aviso-generico { color: #8aa3b8; font-size: 12px; margin-top: 12px; }
  #resultado { display: none; margin-top: 16px; padding: 12px; border-radius: 8px; font-size: 14px; }
  #resultado.ok { display: block; background: #0f3d2e; color: #c9f5e4; }
  #resultado.erro { display: block; background: #3d1f1f; color: #f9d0cd; }
  #resultado[hidden] { display: none; }
</style>
</head>
<body>
<h1>Testar biometria digital</h1>
<p class="sub">)";
// The ids are the contract with kScript, which looks up both lists and all three buttons by them.
// The buttons carry no onclick attributes because the page's policy admits only the hashed script
// element; the script attaches the clicks with addEventListener instead. The "Consultando…" items
// are what shows until carregar, run at the end of the script, replaces them. The text ends inside
// the third button, whose label depends on the platform.
inline constexpr std::string_view kAntesDoBotaoGenerico = R"(</p>
<h2>Leitores detectados nesta máquina</h2>
<ul id="listaDetectados"><li class="vazio">Consultando…</li></ul>
<h2>Adapters de captura deste agente</h2>
<ul id="listaAdapters"><li class="vazio">Consultando…</li></ul>
<div class="botoes">
  <button id="btnAtualizar">Atualizar lista</button>
  <button id="btnTestar" class="secundario">Testar captura agora</button>
  <button id="btnTestarWinBio" class="terciario">)";
// The note quotes the label of the generic test button, so paginaTestarBiometria inserts the same
// text here that it put into the button, and the two cannot drift apart. The quotation mark that
// ends this piece is closed by the next one.
inline constexpr std::string_view kAntesDaNotaBotao = R"(</button>
</div>
<p class="aviso-generico">"Testar captura agora" usa o adapter do fabricante (exige o SDK instalado — seção 28.13). ")";
// Closes that quotation and leaves one space before the explanation: a label Testar becomes
// "Testar" followed by the note's own text.
inline constexpr std::string_view kAntesDaNota = R"(" )";
// Ends just after the opening script tag, so the generated constants fall inside the same element
// as kScript and are covered by its one hash. The tag must have no attributes, for the same reason
// as the style tag, and nothing in the script may contain its closing tag before the real end,
// because both the browser and fontesEmbutidas stop at the first one. The result box starts with
// the hidden attribute, which mostrar clears when there is something to show.
inline constexpr std::string_view kAntesDoScript = R"(</p>
<div id="resultado" hidden></div>
<script>
)";
// The script starts with the constants NENHUM_DETECTADO and RESPONDEU_VIA.
inline constexpr std::string_view kScript = R"(
function $(id) { return document.getElementById(id); }

function item(classe, texto) {
  const li = document.createElement('li');
  if (classe) li.className = classe;
  li.textContent = texto;
  return li;
}

function badge(disponivel) {
  const s = document.createElement('span');
  s.className = 'badge ' + (disponivel ? 'badge-ok' : 'badge-nao');
  s.textContent = disponivel ? 'captura pronta' : 'sem SDK/hardware';
  return s;
}

function texto(v) { return (v === undefined || v === null) ? '' : String(v); }

// Only the JSON body counts; a body that is not JSON is a failed request.
async function pedir(metodo, caminho) {
  const r = await fetch(caminho, { method: metodo, cache: 'no-store' });
  const dados = await r.json();
  if (dados === null || typeof dados !== 'object') throw new Error('resposta inválida');
  return dados;
}

async function carregar() {
  const det = $('listaDetectados');
  const ad = $('listaAdapters');
  det.replaceChildren(item('vazio', 'Consultando…'));
  ad.replaceChildren(item('vazio', 'Consultando…'));
  let d;
  try {
    d = await pedir('GET', '/diagnostico_biometria');
  } catch (e) {
    det.replaceChildren(item('vazio', 'Falha ao consultar o agente.'));
    return;
  }
  const detectados = Array.isArray(d.detectados) ? d.detectados : [];
  if (detectados.length === 0) {
    let msg = NENHUM_DETECTADO;
    const aviso = texto(d.aviso_deteccao);
    if (aviso !== '') msg += ' (' + aviso + ')';
    det.replaceChildren(item('vazio', msg));
  } else {
    det.replaceChildren(...detectados.map(function (x) {
      const li = item('', '');
      const nome = document.createElement('div');
      nome.className = 'nome';
      nome.textContent = texto(x && x.nome_amigavel) || '(sem nome)';
      const linha = document.createElement('div');
      linha.className = 'det';
      linha.textContent = 'Fabricante: ' + (texto(x && x.fabricante) || '—') +
                          ' · Status: ' + (texto(x && x.status) || '—');
      li.append(nome, linha);
      return li;
    }));
  }
  const adapters = Array.isArray(d.adapters) ? d.adapters : [];
  if (adapters.length === 0) {
    ad.replaceChildren(item('vazio', 'Nenhum adapter registrado.'));
  } else {
    ad.replaceChildren(...adapters.map(function (a) {
      const li = item('', '');
      const nome = document.createElement('span');
      nome.className = 'nome';
      nome.textContent = texto(a && a.nome);
      li.append(nome, ' ', badge(!!(a && a.disponivel === true)));
      return li;
    }));
  }
}

function mostrar(classe, msg) {
  const box = $('resultado');
  box.className = classe;
  box.textContent = msg;
  box.hidden = false;
}

async function testarCaptura() {
  const btn = $('btnTestar');
  const box = $('resultado');
  btn.disabled = true;
  box.className = '';
  box.hidden = true;
  let classe, msg;
  try {
    const r = await pedir('POST', '/testar_captura');
    if (r.success === true) {
      classe = 'ok';
      msg = 'Captura bem-sucedida via ' + texto(r.dispositivo) + ' — template de ' +
            texto(r.tamanho_template) + ' bytes.';
    } else {
      classe = 'erro';
      msg = texto(r.message) || 'Falha na captura.';
      if (texto(r.dispositivo) !== '') msg += ' (' + texto(r.dispositivo) + ')';
    }
  } catch (e) {
    classe = 'erro';
    msg = 'Falha de comunicação com o agente.';
  }
  mostrar(classe, msg);
  btn.disabled = false;
}

async function testarGenerico() {
  const btn = $('btnTestarWinBio');
  btn.disabled = true;
  mostrar('ok', 'Encoste o dedo no leitor agora…');
  let classe, msg;
  try {
    const r = await pedir('POST', '/testar_captura_winbio');
    if (r.success === true) {
      classe = 'ok';
      msg = RESPONDEU_VIA + texto(r.unidade_id) + ') — amostra de ' + texto(r.tamanho_amostra) +
            ' bytes capturada. Confirma que o hardware está funcionando; a captura real do ' +
            'template para o cadastro do funcionário ainda depende do SDK do fabricante.';
    } else {
      classe = 'erro';
      msg = texto(r.message) || 'Falha no teste genérico.';
    }
  } catch (e) {
    classe = 'erro';
    msg = 'Falha de comunicação com o agente.';
  }
  mostrar(classe, msg);
  btn.disabled = false;
}

$('btnAtualizar').addEventListener('click', carregar);
$('btnTestar').addEventListener('click', testarCaptura);
$('btnTestarWinBio').addEventListener('click', testarGenerico);
carregar();
</script>
</body>
</html>
)";

}  // namespace zunaro::server::pagina_biometria
