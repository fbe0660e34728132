// The two local pages in a real browser (the system's headless Chromium):
// the settings round trip, the reader test page with the placeholder
// adapters, at the size of its window with either platform's caption, with
// libfprint's virtual reader and with a reader whose name holds markup.
// Screenshots go to the artifacts folder given as second argument.
//
//   node paginas.mjs <servidor_paginas_teste> <pasta de artefatos>

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [servidorBin, artefatos] = process.argv.slice(2);
// The generic test button's caption on each platform, from the texts the
// build puts into the page.
const legendasGenerico = Object.fromEntries(['linux', 'windows'].map((p) => {
  const textos = readFileSync(new URL(`../../internal/leitores/${p}/textos.hpp`, import.meta.url), 'utf8');
  return [p, textos.match(/kPaginaBotaoGenerico = "([^"]+)";/)[1]];
}));
mkdirSync(artefatos, { recursive: true });
const temporarios = [];
const processos = [];

function pastaTemporaria(prefixo) {
  const p = mkdtempSync(path.join(os.tmpdir(), prefixo));
  temporarios.push(p);
  return p;
}

// Starts the page server with its own data folder; resolves to its base URL.
function iniciarServidor(extraEnv = {}, args = []) {
  const dados = pastaTemporaria('zunaro-nav-dados-');
  const filho = spawn(servidorBin, args, {
    env: { ...process.env, XDG_DATA_HOME: dados, ...extraEnv },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  processos.push(filho);
  return new Promise((resolve, reject) => {
    let saida = '';
    const limite = setTimeout(() => reject(new Error('servidor não informou a porta')), 60000);
    filho.stdout.on('data', (d) => {
      saida += d;
      const m = saida.match(/PORTA (\d+)/);
      if (m) {
        clearTimeout(limite);
        resolve(`http://127.0.0.1:${m[1]}`);
      }
    });
    filho.on('exit', (c) => reject(new Error(`servidor saiu com ${c}`)));
  });
}

// Feeds libfprint's virtual reader: (width, height) as native int32, then
// grey bytes, every 200 ms while connected, reconnecting while the reader is
// closed (it listens only while open).
function alimentarLeitorVirtual(socket, largura, altura) {
  const pixels = Buffer.alloc(largura * altura);
  for (let y = 0; y < altura; y++) {
    for (let x = 0; x < largura; x++) {
      const dx = x - largura / 2, dy = y - altura / 2;
      const r = Math.hypot(dx, dy), a = Math.atan2(dy, dx);
      const v = Math.sin((r * 2 * Math.PI) / 9 + 2.5 * Math.sin(3 * a) + 0.02 * x);
      pixels[y * largura + x] = Math.round(128 + 100 * v);
    }
  }
  const cab = Buffer.alloc(8);
  cab.writeInt32LE(largura, 0);
  cab.writeInt32LE(altura, 4);
  let parar = false;
  let conexao = null;
  const tentar = () => {
    if (parar) return;
    const c = net.createConnection(socket);
    conexao = c;
    let timer = null;
    c.on('connect', () => {
      const enviar = () => {
        if (parar || c.destroyed) return;
        c.write(Buffer.concat([cab, pixels]));
        timer = setTimeout(enviar, 200);
      };
      enviar();
    });
    c.on('error', () => {});
    c.on('close', () => {
      clearTimeout(timer);
      setTimeout(tentar, 100);
    });
  };
  tentar();
  return () => {
    parar = true;
    if (conexao) conexao.destroy();
  };
}

const navegador = await chromium.launchPersistentContext(pastaTemporaria('zunaro-nav-perfil-'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
  viewport: { width: 800, height: 900 },
});

// Whatever the pages' policies refuse (an inline style or script whose hash
// is not listed, a fetch, a frame) is reported by the browser on the console
// and, inside a document, by its securitypolicyviolation event. A case fails
// on any report that it did not take out of this list itself.
const violacoes = [];
navegador.on('console', (m) => {
  if (m.type() === 'error' && /Content Security Policy|X-Frame-Options/.test(m.text())) {
    violacoes.push(m.text());
  }
});
await navegador.exposeBinding('__violacaoDePolitica', (_fonte, texto) => { violacoes.push(texto); });
await navegador.addInitScript(() => {
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violacaoDePolitica(`${e.effectiveDirective} recusou ${e.blockedURI} em ${e.documentURI}`);
  });
});

let falhas = 0;
let aprovados = 0;
async function caso(nome, corpo) {
  violacoes.length = 0;
  try {
    await corpo();
    assert.deepEqual(violacoes, [], 'a política das páginas recusou algo');
    aprovados++;
    console.log(`ok - ${nome}`);
  } catch (e) {
    falhas++;
    console.log(`FALHOU - ${nome}\n${e.stack}`);
  }
}

try {
  const base = await iniciarServidor();

  await caso('configurações: salvar, 303, recarregar mostra os valores', async () => {
    const pagina = await navegador.newPage();
    const respostas = [];
    pagina.on('response', (r) => respostas.push([r.request().method(), new URL(r.url()).pathname, r.status()]));
    await pagina.goto(base + '/');
    assert.equal(await pagina.title(), 'Zunaro Ponto Agente — Configurações');
    assert.match(await pagina.locator('p.badge').textContent(), /^Versão 1\.0\.0 · 0 marcação\(ões\) pendente\(s\) de sincronização$/);
    await pagina.screenshot({ path: path.join(artefatos, 'configuracoes.png'), fullPage: true });
    const backend = 'https://b.example/?x="1"&y=<z>';
    const token = `tok"en<script>alert('x')</script> `;
    await pagina.fill('input[name=backend_url]', backend);
    await pagina.fill('input[name=terminal_token]', token);
    assert.equal(await pagina.isChecked('input[name=iniciar_com_windows]'), true);
    await pagina.uncheck('input[name=iniciar_com_windows]');
    await Promise.all([pagina.waitForNavigation(), pagina.click('button[type=submit]')]);
    assert.deepEqual(respostas.find((r) => r[0] === 'POST'), ['POST', '/config', 303]);
    await pagina.reload();
    assert.equal(await pagina.inputValue('input[name=backend_url]'), backend);
    assert.equal(await pagina.inputValue('input[name=terminal_token]'), token);
    assert.equal(await pagina.isChecked('input[name=iniciar_com_windows]'), false);
    assert.equal(await pagina.locator('input').count(), 3);
    assert.equal(await pagina.locator('script').count(), 0);
    await pagina.check('input[name=iniciar_com_windows]');
    await Promise.all([pagina.waitForNavigation(), pagina.click('button[type=submit]')]);
    assert.equal(await pagina.isChecked('input[name=iniciar_com_windows]'), true);
    await pagina.screenshot({ path: path.join(artefatos, 'configuracoes-salvas.png'), fullPage: true });
    await pagina.close();
  });

  // A page of another origin (another port of the same address, or another
  // name for it) that puts the local pages in frames gets nothing shown:
  // the guard refuses the request, and the refusal itself may not be framed.
  await caso('moldura: outra origem não mostra as páginas num iframe', async () => {
    const caminhos = ['/', '/testar_biometria'];
    const moldura = http.createServer((_pedido, resposta) => {
      resposta.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      resposta.end('<!DOCTYPE html><title>moldura</title>' +
        caminhos.map((c) => `<iframe src="${base}${c}"></iframe>`).join(''));
    });
    await new Promise((pronto) => moldura.listen(0, '127.0.0.1', pronto));
    try {
      const porta = moldura.address().port;
      for (const origem of [`http://127.0.0.1:${porta}`, `http://localhost:${porta}`]) {
        const pagina = await navegador.newPage();
        const respostas = [];
        pagina.on('response', (r) => {
          if (r.url().startsWith(base)) respostas.push(r);
        });
        await pagina.goto(origem + '/');
        await pagina.waitForLoadState('load');
        assert.deepEqual(respostas.map((r) => [new URL(r.url()).pathname, r.status()]).sort(),
          caminhos.map((c) => [c, 403]).sort(), origem);
        for (const r of respostas) {
          const cab = await r.allHeaders();
          assert.equal(cab['x-frame-options'], 'DENY', origem);
          assert.match(cab['content-security-policy'], /frame-ancestors 'none'/, origem);
        }
        const molduras = pagina.frames().filter((f) => f !== pagina.mainFrame());
        assert.equal(molduras.length, caminhos.length, origem);
        for (const f of molduras) {
          assert.doesNotMatch(f.url(), /^http:/, `${origem}: a moldura mostra ${f.url()}`);
          const texto = await f.evaluate(() => (document.body ? document.body.innerText : ''))
            .catch(() => '');
          assert.doesNotMatch(texto, /acesso negado|Zunaro/, origem);
        }
        // The browser says why: one refusal per frame.
        const recusas = violacoes.splice(0).filter((v) => /frame-ancestors|X-Frame-Options/.test(v));
        assert.equal(recusas.length >= caminhos.length, true, `${origem}: ${recusas.join(' | ')}`);
        await pagina.close();
      }
    } finally {
      moldura.close();
    }
  });

  await caso('teste de leitor: adapters provisórios e nenhum leitor', async () => {
    const pagina = await navegador.newPage();
    await pagina.goto(base + '/testar_biometria');
    assert.equal(await pagina.title(), 'Zunaro Ponto Agente — Testar biometria');
    const badges = pagina.locator('#listaAdapters .badge.badge-nao');
    await badges.nth(4).waitFor();
    assert.equal(await badges.count(), 5);
    for (const t of await badges.allTextContents()) assert.equal(t, 'sem SDK/hardware');
    await pagina.locator('#listaDetectados li.vazio', { hasText: 'libfprint' }).waitFor();
    assert.equal(await pagina.locator('#listaDetectados').textContent(),
      'Nenhum leitor biométrico detectado pela libfprint nesta máquina.');
    assert.equal(await pagina.isVisible('#resultado'), false);
    await pagina.click('#btnTestar');
    await pagina.locator('#resultado.erro').waitFor();
    const msg = await pagina.locator('#resultado').textContent();
    // The no-reader message alone: no device between parentheses after it.
    assert.equal(msg, 'nenhum leitor de biometria digital com captura funcionando foi detectado ' +
      'nesta máquina — verifique se o leitor está conectado e o SDK do fabricante instalado ' +
      '(seção 28.13 da documentação técnica)');
    assert.equal(await pagina.isEnabled('#btnTestar'), true);
    await pagina.screenshot({ path: path.join(artefatos, 'testar-biometria.png'), fullPage: true });
    await pagina.click('#btnTestarWinBio');
    await pagina.locator('#resultado.erro', { hasText: 'fp_device_open falhou' }).waitFor();
    await pagina.close();
  });

  // The reader test window is 560 × 640 outside. Inside, a Windows frame
  // leaves about 544 × 600 at 100 % scale, and the size is not scaled for
  // the screen, so at 125 % and 150 % the page gets about 435 and 363 CSS
  // pixels. The generic button's caption is each platform's own; this build
  // serves Linux's, and Windows' is put in its place.
  await caso('teste de leitor: cabe na janela, com a legenda de cada plataforma', async () => {
    const pagina = await navegador.newPage();
    for (const [plataforma, legenda] of Object.entries(legendasGenerico)) {
      for (const largura of [544, 435, 363]) {
        await pagina.setViewportSize({ width: largura, height: 600 });
        await pagina.goto(base + '/testar_biometria');
        await pagina.locator('#listaAdapters .badge').first().waitFor();
        await pagina.evaluate((t) => { document.getElementById('btnTestarWinBio').textContent = t; }, legenda);
        const medida = await pagina.evaluate(() => {
          const raiz = document.documentElement;
          return {
            rolagem: raiz.scrollWidth - raiz.clientWidth,
            largura: raiz.clientWidth,
            botoes: [...document.querySelectorAll('.botoes button')].map((b) => {
              const r = b.getBoundingClientRect();
              return { legenda: b.textContent, esquerda: r.left, direita: r.right,
                       sobra: b.scrollWidth - b.clientWidth };
            }),
          };
        });
        const onde = `${plataforma}, ${largura} px`;
        assert.equal(medida.rolagem, 0, `${onde}: a página rola na horizontal`);
        assert.deepEqual(medida.botoes.map((b) => b.legenda),
          ['Atualizar lista', 'Testar captura agora', legenda], onde);
        for (const b of medida.botoes) {
          assert.ok(b.esquerda >= 0 && b.direita <= medida.largura, `${onde}: "${b.legenda}" sai da janela`);
          assert.equal(b.sobra, 0, `${onde}: a legenda "${b.legenda}" não cabe no botão`);
        }
        await pagina.screenshot({ path: path.join(artefatos, `testar-biometria-${plataforma}-${largura}.png`) });
      }
    }
    await pagina.close();
  });

  await caso('teste de leitor: nome com marcação aparece como texto', async () => {
    const b = await iniciarServidor({}, ['--leitor-com-marcacao']);
    const pagina = await navegador.newPage();
    await pagina.goto(b + '/testar_biometria');
    const nome = pagina.locator('#listaDetectados .nome');
    await nome.waitFor();
    assert.equal(await nome.textContent(), `<img src=x onerror="document.title='xss'"><b>Leitor & Cia</b>`);
    assert.equal(await pagina.locator('#listaDetectados img, #listaDetectados b').count(), 0);
    assert.equal(await pagina.locator('#listaDetectados .det').textContent(),
      'Fabricante: <i>drv</i> · Status: disponível');
    await pagina.click('#btnTestarWinBio');
    await pagina.locator('#resultado.erro', { hasText: '<script>' }).waitFor();
    assert.equal(await pagina.locator('#resultado script').count(), 0);
    assert.equal(await pagina.title(), 'Zunaro Ponto Agente — Testar biometria');
    await pagina.screenshot({ path: path.join(artefatos, 'testar-biometria-marcacao.png'), fullPage: true });
    await pagina.close();
  });

  await caso('teste de leitor: leitor virtual da libfprint detectado e captura genérica', async () => {
    const sock = path.join(pastaTemporaria('zunaro-nav-fprint-'), 'leitor.sock');
    const b = await iniciarServidor({ FP_VIRTUAL_IMAGE: sock });
    const pagina = await navegador.newPage();
    await pagina.goto(b + '/testar_biometria');
    const item = pagina.locator('#listaDetectados .det');
    await item.waitFor();
    assert.equal(await item.textContent(), 'Fabricante: virtual_image · Status: disponível');
    const parar = alimentarLeitorVirtual(sock, 256, 288);
    try {
      await pagina.click('#btnTestarWinBio');
      await pagina.locator('#resultado.ok', { hasText: 'Leitor respondeu' }).waitFor({ timeout: 30000 });
      assert.match(await pagina.locator('#resultado').textContent(),
        /^Leitor respondeu via libfprint \(unidade 0\) — amostra de 73728 bytes capturada\./);
      await pagina.screenshot({ path: path.join(artefatos, 'testar-biometria-virtual.png'), fullPage: true });
    } finally {
      parar();
    }
    await pagina.close();
  });
} finally {
  await navegador.close();
  for (const p of processos) p.stdin.end();
  for (const p of temporarios) rmSync(p, { recursive: true, force: true });
}

console.log(`${aprovados} passed, ${falhas} failed`);
process.exit(falhas === 0 ? 0 : 1);
