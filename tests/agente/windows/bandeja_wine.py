#!/usr/bin/env python3
"""The built Windows agent with its tray, under Wine on a private Xvfb screen,
driven as a user drives it: the real mouse and keys (xdotool) on Wine's own
system-tray window and on the menu, `wine reg query` for the Run value, the
log and config.json from the outside.

    bandeja_wine.py --agente zunaro-ponto-agente.exe --janelas janelas_wine.exe \
                    --prefixo <pasta> --executar scripts/wine-executar.sh \
                    [--capturas <pasta>]

1. The agent starts with its tray: the icon shows in Wine's system tray
   (screenshot), and a right click opens the menu (screenshot).
2. "Sobre" shows its box with the exact text.
3. "Iniciar com o Windows" removes the Run value and turns the setting off,
   and a second click puts both back (the checkbox: screenshots).
4. "Abrir configurações" reaches the shell's action (the window host's box
   or window with the settings title).
5. "Sair": the process ends with 0 and "agente encerrado" last in the log.
6. Started again, the end of the session (wineboot -e -s) does the same.

The menu is walked with the arrow keys from its last entry up, so the
disabled information entries at the top are never crossed. The screenshots
are kept in --capturas (default: a temporary folder, removed).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agente_wine import RUN, VALOR, Agente, Falhou, Wine, aguardar, ler, verificar  # noqa: E402

TITULO = "Zunaro Ponto Agente"
SOBRE = (
    "Zunaro Ponto Agente v1.0.0\\nMantém o terminal de ponto funcionando quando a internet "
    "cair, sincronizando as marcações capturadas off-line assim que a conexão volta."
)
TITULO_CONFIG = "Zunaro Ponto Agente — Configurações"
# The class of the agent's hidden tray window, which owns its menu.
CLASSE_BANDEJA = "ZunaroPontoAgente.Bandeja"

# From the last entry ("Sair") upwards; separators are skipped by the menu.
SAIR = ["Up"]
SOBRE_TECLAS = ["Up", "Up", "Right"]
AUTOSTART = ["Up", "Up", "Up"]
CONFIG = ["Up"] * 6


class Tela:
    """A private Xvfb screen; DISPLAY is set for every child from here on."""

    def __init__(self):
        leitura, escrita = os.pipe()
        self.processo = subprocess.Popen(
            ["Xvfb", "-displayfd", str(escrita), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(escrita,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        os.close(escrita)
        with os.fdopen(leitura) as f:
            numero = f.readline().strip()
        verificar(numero, "o Xvfb não começou")
        os.environ["DISPLAY"] = ":" + numero

    def fechar(self):
        self.processo.terminate()
        self.processo.wait(timeout=30)


def xdotool(*argumentos):
    r = subprocess.run(["xdotool", *argumentos], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout


class Usuario:
    def __init__(self, wine, janelas, capturas):
        self.wine = wine
        self.janelas = janelas
        self.capturas = capturas
        self.icone = None

    def capturar(self, nome):
        caminho = os.path.join(self.capturas, nome + ".png")
        subprocess.run(["import", "-window", "root", caminho], check=True, timeout=60)
        return caminho

    def achar_icone(self):
        """Centre of the first icon of Wine's system-tray window."""

        def achar():
            codigo, saida = xdotool("search", "--onlyvisible", "--name", "^Wine System Tray$")
            if codigo != 0 or not saida.split():
                return False
            _, geo = xdotool("getwindowgeometry", "--shell", saida.split()[0])
            v = dict(l.split("=", 1) for l in geo.split() if "=" in l)
            self.icone = (int(v["X"]) + 10, int(v["Y"]) + 10)
            return True

        verificar(aguardar(achar, 60), "a bandeja do sistema do Wine não apareceu")
        return self.icone

    def icone_azul(self, captura):
        """The icon's square is mostly the application icon's blue."""
        x, y = self.icone
        r = subprocess.run(
            ["convert", captura, "-crop", f"14x14+{x - 7}+{y - 7}", "+repage",
             "-format", "%[fx:mean.b-mean.r]", "info:"],
            capture_output=True, text=True, timeout=60,
        )
        return r.returncode == 0 and float(r.stdout or 0) > 0.2

    def rodar_janelas(self, *argumentos):
        codigo, saida, erro = self.wine.rodar(self.janelas, *argumentos, limite=60)
        verificar(codigo == 0, f"janelas_wine {argumentos}: {erro}")
        return saida

    def menus_abertos(self):
        return int(self.rodar_janelas("menus").strip() or 0)

    def caixas(self):
        r = {}
        for linha in self.rodar_janelas("caixas").splitlines():
            titulo, _, texto = linha.partition("\t")
            r[titulo] = texto
        return r

    def abrir_menu(self):
        # A click that only brings Wine's tray window forward opens nothing:
        # a few tries.
        for _ in range(4):
            xdotool("mousemove", str(self.icone[0]), str(self.icone[1]), "click", "3")
            if aguardar(lambda: self.menus_abertos() > 0, 4, 0.3):
                return
        raise Falhou("o menu não abriu com o clique direito no ícone")

    def teclado(self):
        """Whether the agent's menu has the keyboard: the tray's window is
        the foreground one and its thread tracks a menu."""
        modo, _, frente = self.rodar_janelas("teclado").strip().partition("\t")
        return modo == "1" and frente == CLASSE_BANDEJA

    def diagnostico(self, nome):
        """A screenshot and what the keyboard and the screen hold, for a
        step that did not go as it should."""
        captura = self.capturar(nome)
        _, foco = xdotool("getwindowfocus", "getwindowname")
        modo = self.rodar_janelas("teclado").strip()
        return f"menus={self.menus_abertos()} teclado={modo!r} foco_x={foco.strip()!r} ({captura})"

    def escolher(self, teclas, nome):
        """Opens the menu and picks an entry with the keys. Keys reach a menu
        only through the foreground thread, and a menu on the screen does
        not prove that its thread is the foreground one, so the keys wait
        for that; a menu still open after Enter chose nothing, so it is
        closed and the choice made again."""
        falhas = []
        for tentativa in range(3):
            self.abrir_menu()
            if aguardar(self.teclado, 10, 0.2):
                for t in teclas:
                    xdotool("key", t)
                    time.sleep(0.3)
                xdotool("key", "Return")
                if aguardar(lambda: self.menus_abertos() == 0, 10, 0.3):
                    return
                falhas.append("menu aberto após Enter: " + self.diagnostico(f"{nome}-{tentativa}"))
            else:
                falhas.append("menu sem o teclado: " + self.diagnostico(f"{nome}-{tentativa}"))
            print(f"{nome}: {falhas[-1]}; de novo", file=sys.stderr)
            xdotool("key", "Escape")
            aguardar(lambda: self.menus_abertos() == 0, 10, 0.3)
        raise Falhou(f"{nome}: " + "; ".join(falhas))

    def esperar_caixa(self, titulo):
        achada = {}

        def tem():
            c = self.caixas()
            if titulo in c:
                achada["texto"] = c[titulo]
                return True
            return False

        verificar(aguardar(tem, 30, 0.5), f"a caixa {titulo!r} não apareceu: {self.caixas()}")
        return achada["texto"]

    def fechar_caixa(self, titulo):
        self.rodar_janelas("fechar", titulo)
        verificar(aguardar(lambda: titulo not in self.caixas(), 20, 0.5), f"{titulo!r} ficou")


def esperar_servico(log, agente):
    verificar(
        aguardar(lambda: "página de configurações disponível em" in ler(log) or agente.terminou()),
        "o serviço não começou: " + ler(log) + ler(agente.saida),
    )
    verificar(not agente.terminou(), "o agente terminou: " + ler(agente.saida))
    verificar("bandeja do sistema indisponível" not in ler(log), "sem bandeja: " + ler(log))


def ultima_linha(log):
    return ler(log).rstrip("\n").splitlines()[-1]


def cenario(a, temp, capturas):
    wine = Wine(a.executar, a.prefixo)
    codigo, _, erro = wine.rodar("--preparar", limite=600)
    verificar(codigo == 0, f"prefixo do Wine: {erro}")
    # Wine's X11 driver (the prefix's own notification area is Explorer's
    # system-tray window), and no handing of web addresses to this machine's
    # browser.
    marca = os.path.join(wine.prefixo, ".zunaro-bandeja")
    if not os.path.exists(marca):
        for chave, valor, dado in (
            (r"HKCU\Software\Wine\Drivers", "Graphics", "x11"),
            (r"HKCU\Software\Wine\DllOverrides", "winebrowser.exe", ""),
        ):
            codigo, _, erro = wine.rodar("reg", "add", chave, "/v", valor, "/t", "REG_SZ",
                                         "/d", dado, "/f")
            verificar(codigo == 0, f"reg add {chave}: {erro}")
        wine.matar_tudo()
        open(marca, "w").close()

    # Wine's own mapping of the user's roaming AppData (drive C: is the
    # prefix's drive_c) and of Linux paths (drive Z:), without a Wine start
    # for each.
    codigo, saida, erro = wine.rodar("cmd", "/c", "echo %APPDATA%")
    verificar(codigo == 0 and saida.strip(), f"APPDATA: {erro}")
    appdata = saida.strip()
    verificar(appdata[:3].upper() == "C:\\", f"APPDATA: {appdata}")
    dados = os.path.join(wine.prefixo, "drive_c", *appdata[3:].split("\\"), "ZunaroPontoAgente")
    log = os.path.join(dados, "logs", "agente.log")
    config = os.path.join(dados, "config.json")
    shutil.rmtree(dados, ignore_errors=True)
    wine.rodar("reg", "delete", RUN, "/v", VALOR, "/f")
    exe_windows = "Z:" + os.path.abspath(a.agente).replace("/", "\\")
    usuario = Usuario(wine, a.janelas, capturas)

    inicio = time.monotonic()
    agente = Agente(wine, a.agente, temp, "bandeja")
    try:
        # 1. The icon and the menu.
        esperar_servico(log, agente)
        usuario.achar_icone()
        print(f"partida até a bandeja e o serviço: {time.monotonic() - inicio:.2f} s")
        verificar(aguardar(lambda: wine.valor_run() is not None, 30), "sem o valor Run")
        captura = usuario.capturar("1-icone")
        verificar(usuario.icone_azul(captura), f"o ícone não aparece na bandeja: {captura}")
        usuario.abrir_menu()
        time.sleep(0.5)
        usuario.capturar("2-menu")
        xdotool("key", "Escape")
        verificar(aguardar(lambda: usuario.menus_abertos() == 0, 10, 0.3), "o menu não fechou")

        # 2. "Sobre".
        usuario.escolher(SOBRE_TECLAS, "sobre")
        texto = usuario.esperar_caixa(TITULO)
        usuario.capturar("3-sobre")
        verificar(texto == SOBRE, f"texto do Sobre: {texto!r}")
        usuario.fechar_caixa(TITULO)

        # 3. "Iniciar com o Windows", off and on again.
        # The agent drops a click that arrives while its click thread is
        # still returning from the box just closed (by design: one click at
        # a time). Nothing then changes, so a choice that changed nothing in
        # 20 s is made once more.
        time.sleep(1)
        for tentativa in range(2):
            usuario.escolher(AUTOSTART, f"autostart-desligar-{tentativa}")
            if aguardar(lambda: wine.valor_run() is None, 20):
                break
            print("autostart-desligar: nada mudou; de novo", file=sys.stderr)
        else:
            raise Falhou("o valor Run ficou: " + usuario.diagnostico("autostart-desligar-run"))
        verificar(
            aguardar(lambda: '"iniciar_com_windows":false' in ler(config).replace(" ", ""), 10),
            "config.json: " + ler(config),
        )
        usuario.abrir_menu()
        time.sleep(0.5)
        usuario.capturar("4-menu-sem-autostart")
        xdotool("key", "Escape")
        verificar(aguardar(lambda: usuario.menus_abertos() == 0, 10, 0.3), "o menu não fechou")
        usuario.escolher(AUTOSTART, "autostart-ligar")
        if not aguardar(lambda: wine.valor_run() is not None, 30):
            raise Falhou("o valor Run não voltou: " + usuario.diagnostico("autostart-ligar-run"))
        run = wine.valor_run()
        verificar(run.lower() == f'"{exe_windows}"'.lower(), f"valor Run {run!r}")
        verificar(
            aguardar(lambda: '"iniciar_com_windows":true' in ler(config).replace(" ", ""), 10),
            "config.json: " + ler(config),
        )

        # 4. "Abrir configurações" reaches the window host: its window, or
        # its failure box, under the settings title.
        usuario.escolher(CONFIG, "configuracoes")

        def janela_config():
            if TITULO_CONFIG in usuario.caixas():
                return True
            codigo, _ = xdotool("search", "--onlyvisible", "--name", TITULO_CONFIG)
            return codigo == 0

        verificar(aguardar(janela_config, 30, 0.5), "nada com o título das configurações")
        usuario.capturar("5-configuracoes")
        if TITULO_CONFIG in usuario.caixas():
            usuario.fechar_caixa(TITULO_CONFIG)

        # 5. "Sair".
        usuario.escolher(SAIR, "sair")
        verificar(agente.aguardar_fim() == 0, "fim com Sair: " + ler(agente.saida))
        verificar(ultima_linha(log).endswith("agente encerrado"), f"última: {ultima_linha(log)!r}")
    finally:
        agente.matar()

    # 6. The end of the session, with the tray running.
    segundo = Agente(wine, a.agente, temp, "sessao")
    try:
        esperar_servico(log, segundo)
        verificar(aguardar(lambda: ler(log).count("página de configurações") == 2), ler(log))
        wine.encerrar_sessao()
        verificar(segundo.aguardar_fim() == 0, "fim da sessão: " + ler(segundo.saida))
        verificar(ultima_linha(log).endswith("agente encerrado"), f"última: {ultima_linha(log)!r}")
        verificar(ler(log).count("agente encerrado") == 2, ler(log))
    finally:
        segundo.matar()
        wine.matar_tudo()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agente", required=True)
    p.add_argument("--janelas", required=True)
    p.add_argument("--prefixo", required=True)
    p.add_argument("--executar", required=True)
    p.add_argument("--capturas")
    a = p.parse_args()
    if not shutil.which("xdotool") or not shutil.which("import"):
        print("FALHOU: xdotool e ImageMagick são necessários", file=sys.stderr)
        return 1
    tela = Tela()
    with tempfile.TemporaryDirectory(prefix="bandeja_wine_") as temp:
        capturas = a.capturas or temp
        os.makedirs(capturas, exist_ok=True)
        try:
            cenario(a, temp, capturas)
        except Falhou as f:
            print(f"FALHOU: {f} (capturas em {capturas})", file=sys.stderr)
            return 1
        finally:
            Wine(a.executar, a.prefixo).matar_tudo()
            tela.fechar()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
