// The terminal page's road into the real agent, in the system's headless
// Chromium: the built executable with its own data folder serves its HTTPS
// API on a free loopback port; two web origins, one allowed in config.json and
// one not, are served over HTTPS by a small server in this script under names
// that Chromium resolves to 127.0.0.1. Chromium trusts exactly the agent's
// self-signed key and this script's key (by SPKI hash), nothing else. Both page
// origins count as public (as the real terminal's origin would), so Chromium's
// local network access rules apply to them as in a kiosk.
//
//   node api_agente.mjs <zunaro-ponto-agente> <pasta de artefatos>

import { execFileSync, spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [agenteBin, artefatos] = process.argv.slice(2);
mkdirSync(artefatos, { recursive: true });

// Generous: the sanitizer build on a loaded 2-core machine is slow.
const LIMITE_MS = 120000;
const TOKEN = 'token-do-terminal-de-teste';
const HOST_PERMITIDO = 'terminal.exemplo.test';
const HOST_RECUSADO = 'intrusa.exemplo.test';

const temporarios = [];
function pastaTemporaria(prefixo) {
  const p = mkdtempSync(path.join(os.tmpdir(), prefixo));
  temporarios.push(p);
  return p;
}

async function aguardar(descricao, condicao, limite = LIMITE_MS) {
  const fim = Date.now() + limite;
  for (;;) {
    const v = await condicao();
    if (v) return v;
    if (Date.now() > fim) throw new Error(`tempo esgotado: ${descricao}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function portaLivre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// What --ignore-certificate-errors-spki-list takes: base64 of the SHA-256 of
// the certificate's DER SubjectPublicKeyInfo.
function hashSPKI(pem) {
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

const lerTexto = (p) => (existsSync(p) ? readFileSync(p, 'utf8') : '');

// ---------------------------------------------------------------------------
// The web origins: one HTTPS server, the page chosen by the Host header.

function certificadoDasPaginas(pasta) {
  const chave = path.join(pasta, 'paginas.key');
  const cert = path.join(pasta, 'paginas.crt');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', chave, '-out', cert, '-days', '2', '-subj', `/CN=${HOST_PERMITIDO}`,
    '-addext', `subjectAltName=DNS:${HOST_PERMITIDO},DNS:${HOST_RECUSADO}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { key: readFileSync(chave), cert: readFileSync(cert, 'utf8') };
}

// A stand-in for the terminal page of the web application: it turns to the
// agent as the real page would when the backend is out of reach.
function paginaTerminal(api, titulo) {
  return `<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>${titulo}</title>
<style>
body { font-family: sans-serif; margin: 32px; background: #f4f6f8; color: #1d2733; }
main { max-width: 520px; background: #fff; border-radius: 10px; padding: 24px 28px;
       box-shadow: 0 1px 4px rgba(0,0,0,.15); }
h1 { font-size: 20px; margin: 0 0 4px; } p.sub { margin: 0 0 20px; color: #5b6775; }
label { display: block; margin: 12px 0 4px; font-weight: 600; }
input { width: 100%; box-sizing: border-box; padding: 8px; font-size: 16px; }
button { margin-top: 18px; padding: 10px 18px; font-size: 16px; }
#resultado { margin-top: 20px; padding: 12px; border-radius: 6px; display: none; white-space: pre-wrap; }
#resultado.ok { display: block; background: #e3f6e8; border: 1px solid #6cc287; }
#resultado.erro { display: block; background: #fde8e8; border: 1px solid #e08080; }
</style></head>
<body><main>
<h1>${titulo}</h1><p class="sub" id="origem"></p>
<label for="matricula">Matrícula</label><input id="matricula">
<label for="pin">PIN</label><input id="pin" type="password">
<button id="registrar">Registrar ponto</button>
<div id="resultado"></div>
</main>
<script>
const API = ${JSON.stringify(api)};
document.getElementById('origem').textContent = 'Origem: ' + location.origin;
window.registrar = async () => {
  const r = document.getElementById('resultado');
  try {
    const resp = await fetch(API + '/marcar', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ matricula: document.getElementById('matricula').value,
                             pin: document.getElementById('pin').value }) });
    const corpo = await resp.json();
    r.className = corpo.success ? 'ok' : 'erro';
    r.textContent = corpo.message + (corpo.data_hora ? '\\nRegistrada em ' + corpo.data_hora : '');
    return { status: resp.status, corpo };
  } catch (e) {
    r.className = 'erro';
    r.textContent = 'Agente local inacessível: ' + e.message;
    return { falha: String(e) };
  }
};
document.getElementById('registrar').addEventListener('click', () => { window.ultimo = window.registrar(); });
</script></body></html>`;
}

function iniciarPaginas(credenciais, api) {
  const servidor = https.createServer(credenciais, (req, res) => {
    const host = (req.headers.host || '').replace(/:\d+$/, '');
    const titulo = host === HOST_PERMITIDO ? 'Terminal de ponto' : 'Página de outra origem';
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(paginaTerminal(api, titulo));
  });
  return new Promise((resolve) => servidor.listen(0, '127.0.0.1', () => resolve(servidor)));
}

// ---------------------------------------------------------------------------
// The agent, started as a user's session would start it: its own home, data,
// config and runtime folders, no session bus, and no display (headless).

function iniciarAgente(raiz) {
  const env = { ...process.env };
  for (const v of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[v];
  for (const p of ['casa', 'dados', 'configuracao', 'execucao']) mkdirSync(path.join(raiz, p), { recursive: true, mode: 0o700 });
  Object.assign(env, {
    HOME: path.join(raiz, 'casa'),
    XDG_DATA_HOME: path.join(raiz, 'dados'),
    XDG_CONFIG_HOME: path.join(raiz, 'configuracao'),
    XDG_RUNTIME_DIR: path.join(raiz, 'execucao'),
  });
  const filho = spawn(agenteBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const partes = [];
  filho.stdout.on('data', (d) => partes.push(d));
  filho.stderr.on('data', (d) => partes.push(d));
  filho.fim = new Promise((resolve) => filho.on('exit', (codigo) => resolve(codigo ?? 128)));
  filho.saida = () => Buffer.concat(partes).toString('utf8');
  return filho;
}

// True once a TLS handshake with the agent's listener completes.
function tlsResponde(porta) {
  return new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port: porta, rejectUnauthorized: false, ALPNProtocols: ['http/1.1'] });
    s.setTimeout(10000, () => { s.destroy(); resolve(false); });
    s.on('secureConnect', () => { s.end(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// ---------------------------------------------------------------------------

let falhas = 0;
let aprovados = 0;
async function caso(nome, corpo) {
  try {
    await corpo();
    aprovados++;
    console.log(`ok - ${nome}`);
  } catch (e) {
    falhas++;
    console.log(`FALHOU - ${nome}\n${e.stack}`);
  }
}

const raiz = pastaTemporaria('zunaro-nav-api-');
const pastaAgente = path.join(raiz, 'dados', 'ZunaroPontoAgente');
const arquivoLog = path.join(pastaAgente, 'logs', 'agente.log');
const pastaFila = path.join(pastaAgente, 'fila_offline');
const filaAtual = () => (existsSync(pastaFila) ? readdirSync(pastaFila).filter((n) => n.endsWith('.json')) : []);
const linhasDoLog = () => lerTexto(arquivoLog).split('\n');

let agente = null;
let paginas = null;
let navegador = null;
try {
  const portaAPI = await portaLivre();
  const api = `https://127.0.0.1:${portaAPI}`;
  const credenciais = certificadoDasPaginas(raiz);
  paginas = await iniciarPaginas(credenciais, api);
  const portaPaginas = paginas.address().port;
  const origemPermitida = `https://${HOST_PERMITIDO}:${portaPaginas}`;
  const origemRecusada = `https://${HOST_RECUSADO}:${portaPaginas}`;

  // Paired, the allowed origin configured, and a backend that refuses
  // connections at once: every punch stays in the queue for the test to see.
  mkdirSync(pastaAgente, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(pastaAgente, 'config.json'), JSON.stringify({
    porta: String(portaAPI),
    backend_url: `https://127.0.0.1:${await portaLivre()}`,
    terminal_token: TOKEN,
    origens_permitidas: [origemPermitida],
    iniciar_com_windows: false,
    nivel_log: 'info',
  }, null, 2), { mode: 0o600 });

  agente = iniciarAgente(raiz);
  await aguardar('o agente escutar na porta da API', async () => {
    if (agente.exitCode !== null) throw new Error(`agente saiu com ${agente.exitCode}:\n${agente.saida()}`);
    return lerTexto(arquivoLog).includes(`servidor local iniciado em ${api}`) && (await tlsResponde(portaAPI));
  });
  const certAgente = path.join(pastaAgente, 'tls', 'agente.crt');
  const spkis = [hashSPKI(readFileSync(certAgente, 'utf8')), hashSPKI(credenciais.cert)];

  navegador = await chromium.launchPersistentContext(pastaTemporaria('zunaro-nav-perfil-'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${HOST_PERMITIDO} 127.0.0.1, MAP ${HOST_RECUSADO} 127.0.0.1`,
      `--ignore-certificate-errors-spki-list=${spkis.join(',')}`,
      // The real terminal page comes from the Internet; ours from loopback.
      `--ip-address-space-overrides=127.0.0.1:${portaPaginas}=public`,
    ],
    viewport: { width: 720, height: 600 },
  });

  // Every request of a page to the agent as the browser's network stack saw
  // it, preflights included: method, path, status and headers as received
  // (also when CORS then hid the response from the page), and the CORS error.
  async function observarRede(pagina) {
    const cdp = await navegador.newCDPSession(pagina);
    const pedidos = new Map();
    const pedido = (id) => {
      if (!pedidos.has(id)) pedidos.set(id, {});
      return pedidos.get(id);
    };
    cdp.on('Network.requestWillBeSent', (e) => {
      Object.assign(pedido(e.requestId), { metodo: e.request.method, url: e.request.url });
    });
    cdp.on('Network.responseReceived', (e) => { pedido(e.requestId).protocolo = e.response.protocol; });
    cdp.on('Network.responseReceivedExtraInfo', (e) => {
      Object.assign(pedido(e.requestId), { status: e.statusCode, cabecalhos: e.headers });
    });
    cdp.on('Network.loadingFinished', (e) => { pedido(e.requestId).fim = 'ok'; });
    cdp.on('Network.loadingFailed', (e) => {
      Object.assign(pedido(e.requestId), { fim: e.errorText, cors: e.corsErrorStatus?.corsError });
    });
    await cdp.send('Network.enable');
    const doAgente = () => [...pedidos.values()].filter((p) => p.url?.startsWith(api));
    // Events trail the page's promises: wait until each request has ended.
    return async (quantos) => aguardar(`${quantos} pedidos ao agente`, () => {
      const ps = doAgente();
      return ps.length >= quantos && ps.every((p) => p.fim && (p.status || p.fim !== 'ok')) &&
        ps.map((p) => ({ ...p, caminho: new URL(p.url).pathname }));
    });
  }

  // The agent logs through a writer task: a request of our own, without
  // origin and on a path of its own, is logged after everything the agent
  // had answered before it, so its line closes a stretch of the log.
  let barreiras = 0;
  async function barreira() {
    const caminho = `/barreira-${++barreiras}`;
    await new Promise((resolve, reject) => {
      https.get(api + caminho, { rejectUnauthorized: false }, (res) => { res.resume(); res.on('end', resolve); })
        .on('error', reject);
    });
    return aguardar('a linha da barreira no log', () => {
      const i = linhasDoLog().findIndex((l) => l.includes(`] GET ${caminho} -> `));
      return i >= 0 && i + 1;
    });
  }
  const marca = barreira;
  // The request log lines (method and path) between a mark and now.
  async function pedidosLogadosDesde(inicio) {
    const fim = await barreira();
    return linhasDoLog().slice(inicio, fim - 1)
      .map((l) => l.match(/\] ([A-Z]+ \S+) -> \S+$/)?.[1]).filter(Boolean);
  }

  await caso('página pública sem permissão de rede local não alcança o agente', async () => {
    const inicio = await marca();
    const pagina = await navegador.newPage();
    await pagina.goto(origemPermitida + '/');
    const r = await pagina.evaluate(() => fetch(API + '/status').then((x) => `resposta ${x.status}`, (e) => e.name));
    assert.equal(r, 'TypeError');
    assert.deepEqual(await pedidosLogadosDesde(inicio), []);
    await pagina.close();
  });

  // What a kiosk's policy does for the terminal's origin (see docs/install-linux.md);
  // the other origin gets it too, so that only the agent's rules stop it.
  await navegador.grantPermissions(['local-network-access'], { origin: origemPermitida });
  await navegador.grantPermissions(['local-network-access'], { origin: origemRecusada });

  const cabecalhosCORS = (h) => Object.fromEntries(Object.entries(h ?? {})
    .filter(([k]) => /^(access-control-|vary$)/i.test(k)).map(([k, v]) => [k.toLowerCase(), v]));
  const quatroCabecalhos = (origem) => ({
    'access-control-allow-origin': origem,
    'access-control-allow-methods': 'GET, POST, OPTIONS',
    'access-control-allow-headers': 'Content-Type',
    'vary': 'Origin',
  });

  await caso('origem permitida: status, preflight real e a marcação entra na fila', async () => {
    const pagina = await navegador.newPage();
    const rede = await observarRede(pagina);
    await pagina.goto(origemPermitida + '/');
    const status = await pagina.evaluate(() => fetch(API + '/status').then(async (r) => [r.status, await r.json()]));
    assert.deepEqual(status, [200, { marcacoes_pendentes: 0, pareado: true, status: 'ativo', versao: '1.0.0' }]);

    const inicio = await marca();
    await pagina.fill('#matricula', '000123');
    await pagina.fill('#pin', '4321');
    await pagina.click('#registrar');
    const r = await pagina.evaluate(() => window.ultimo);
    assert.equal(r.status, 200, JSON.stringify(r));
    assert.deepEqual({ ...r.corpo, data_hora: undefined }, {
      data_hora: undefined,
      message: 'Sem conexão com o servidor — marcação registrada localmente e será sincronizada automaticamente.',
      offline: true, success: true, tipo_marcacao: null,
    });
    assert.match(r.corpo.data_hora, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    await pagina.locator('#resultado.ok').waitFor();
    await pagina.screenshot({ path: path.join(artefatos, 'terminal-marcacao-offline.png'), fullPage: true });

    const vistos = await rede(3);
    const preflight = vistos.filter((p) => p.metodo === 'OPTIONS');
    assert.equal(preflight.length, 1, JSON.stringify(vistos));
    assert.equal(preflight[0].caminho, '/marcar');
    assert.equal(preflight[0].status, 204);
    assert.deepEqual(cabecalhosCORS(preflight[0].cabecalhos), quatroCabecalhos(origemPermitida));
    const post = vistos.find((p) => p.metodo === 'POST');
    assert.equal(post.status, 200);
    // The browser and the agent agree on HTTP/2 through ALPN.
    assert.equal(post.protocolo, 'h2', JSON.stringify(post));
    assert.deepEqual(cabecalhosCORS(post.cabecalhos), quatroCabecalhos(origemPermitida));
    assert.deepEqual(await pedidosLogadosDesde(inicio), ['OPTIONS /marcar', 'POST /marcar']);
    assert.equal(linhasDoLog().filter((l) => l.includes('] marcação de 000123 enfileirada off-line (captura ')).length, 1);

    // The backend refuses connections: the punch waits in the queue, with
    // the PIN protected at rest.
    const fila = filaAtual();
    assert.equal(fila.length, 1);
    const item = JSON.parse(readFileSync(path.join(pastaFila, fila[0]), 'utf8'));
    assert.equal(item.matricula, '000123');
    assert.notEqual(item.pin, '4321');
    const depois = await pagina.evaluate(() => fetch(API + '/status').then((x) => x.json()));
    assert.equal(depois.marcacoes_pendentes, 1);
    await pagina.close();
  });

  await caso('origem recusada: o navegador barra as respostas e nada entra na fila', async () => {
    const filaAntes = filaAtual();
    const pagina = await navegador.newPage();
    const rede = await observarRede(pagina);
    await pagina.goto(origemRecusada + '/');
    const inicio = await marca();
    const corpo = '{"matricula":"999","pin":"1"}';
    const r = await pagina.evaluate(async (corpo) => {
      const tentar = (p) => p.then((x) => `resposta ${x.status}`, (e) => e.name);
      return [
        // JSON needs a preflight; the answer lacks the headers, so the POST
        // is never sent.
        await tentar(fetch(API + '/marcar', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: corpo })),
        // A form-like POST goes without preflight: the agent must refuse it.
        await tentar(fetch(API + '/marcar', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: corpo })),
        await tentar(fetch(API + '/status')),
      ];
    }, corpo);
    assert.deepEqual(r, ['TypeError', 'TypeError', 'TypeError']);

    // The order of the browser's events is its own: compare sorted.
    const ordenar = (l) => l.map((x) => JSON.stringify(x)).sort();
    const vistos = (await rede(4)).map((p) => [p.metodo, p.caminho, p.status ?? null,
      Object.keys(cabecalhosCORS(p.cabecalhos)).length, p.cors ?? null]);
    assert.deepEqual(ordenar(vistos), ordenar([
      ['OPTIONS', '/marcar', 204, 0, null],
      ['POST', '/marcar', null, 0, 'PreflightMissingAllowOriginHeader'],
      ['POST', '/marcar', 403, 0, 'MissingAllowOriginHeader'],
      ['GET', '/status', 403, 0, 'MissingAllowOriginHeader'],
    ]));
    // The refused requests reached the agent, were logged and queued nothing.
    assert.deepEqual(await pedidosLogadosDesde(inicio), ['OPTIONS /marcar', 'POST /marcar', 'GET /status']);
    assert.deepEqual(filaAtual(), filaAntes);
    assert.equal(linhasDoLog().some((l) => l.includes('marcação de 999')), false);
    await pagina.close();
  });
} catch (e) {
  falhas++;
  console.log(`FALHOU - preparação\n${e.stack}`);
} finally {
  if (navegador) await navegador.close();
  if (paginas) paginas.close();
  if (agente) {
    // A clean stop ends with status 0 (the sanitizers' findings would not).
    if (agente.exitCode === null) agente.kill('SIGTERM');
    const fim = await Promise.race([agente.fim, new Promise((r) => setTimeout(() => r('tempo'), LIMITE_MS))]);
    if (fim !== 0) {
      if (fim === 'tempo') agente.kill('SIGKILL');
      falhas++;
      console.log(`FALHOU - encerramento do agente: ${fim}\n${agente.saida()}`);
    }
  }
  for (const p of temporarios) rmSync(p, { recursive: true, force: true });
}

console.log(`${aprovados} passed, ${falhas} failed`);
process.exit(falhas === 0 ? 0 : 1);
