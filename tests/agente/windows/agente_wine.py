#!/usr/bin/env python3
"""The built Windows agent under Wine, from the outside, as a user's session
runs it: its own Wine prefix (made by scripts/wine-executar.sh, no crash
debugger), the real executable, curl from Linux for the local service, and
`wine reg query` for the Run value.

    agente_wine.py --agente zunaro-ponto-agente.exe --estacao estacao_invisivel.exe \
                   --prefixo <pasta> --executar scripts/wine-executar.sh

1. First start for the user: the data folder appears in the roaming AppData
   with config.json (the defaults) and the certificate; the Run value holds
   the quoted path of the executable.
2. A second start (in a window station nobody sees, so its box comes out as
   text) says the agent is already running, ends with 0 and writes nothing
   to the log.
3. The end of the session (wineboot -e -s: WM_QUERYENDSESSION, WM_ENDSESSION)
   stops the agent with 0 and "agente encerrado" last in the log.
4. Paired by hand (a token in clear), start with Windows off, a port of the
   test's: the token gets protected, the Run value goes, /status answers
   over HTTPS with HTTP/1.1 and HTTP/2 (checked against the agent's own
   certificate), a punch is queued with its PIN protected by DPAPI (prefix
   "zpw1:"), and the session end stops it again.

The prefix is the test's alone (a session end reaches every window in a
prefix); it is made once and cleaned of the agent's traces on every run.
Prints how long the agent took from its start to a listening service.
"""

import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VALOR = "ZunaroPontoAgente"
JA_EM_EXECUCAO = (
    "Zunaro Ponto Agente: O Zunaro Ponto Agente já está em execução — veja o ícone na "
    "bandeja do sistema (perto do relógio).\n"
)
PREFIXO_DPAPI = "zpw1:"
SEM_DONOS = "a tabela de conexões do sistema não informa o dono de cada conexão"


class Falhou(Exception):
    pass


def verificar(condicao, mensagem):
    if not condicao:
        raise Falhou(mensagem)


def aguardar(pergunta, limite=120.0, passo=0.1):
    fim = time.monotonic() + limite
    while time.monotonic() < fim:
        if pergunta():
            return True
        time.sleep(passo)
    return pergunta()


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ler(caminho):
    try:
        with open(caminho, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Wine:
    def __init__(self, executar, prefixo):
        self.executar = executar
        self.prefixo = os.path.abspath(prefixo)

    def comando(self, *argumentos):
        return ["bash", self.executar, self.prefixo, *argumentos]

    def rodar(self, *argumentos, limite=120):
        r = subprocess.run(
            self.comando(*argumentos), capture_output=True, text=True, timeout=limite
        )
        return r.returncode, r.stdout, r.stderr

    def caminho_unix(self, windows):
        codigo, saida, erro = self.rodar("winepath", "-u", windows)
        verificar(codigo == 0, f"winepath -u {windows}: {erro}")
        return saida.strip()

    def caminho_windows(self, unix):
        codigo, saida, erro = self.rodar("winepath", "-w", unix)
        verificar(codigo == 0, f"winepath -w {unix}: {erro}")
        return saida.strip()

    def valor_run(self):
        """The Run value's data, or None when there is none."""
        codigo, saida, _ = self.rodar("reg", "query", RUN, "/v", VALOR)
        if codigo != 0:
            return None
        for linha in saida.splitlines():
            partes = linha.split(None, 2)
            if len(partes) == 3 and partes[0] == VALOR and partes[1] == "REG_SZ":
                return partes[2]
        return None

    def encerrar_sessao(self):
        # -s: the session ends as at a shutdown. Without it wineboot goes on
        # to boot again and starts what the Run key names: another agent,
        # holding the output pipe open.
        codigo, _, erro = self.rodar("wineboot", "-e", "-s")
        verificar(codigo == 0, f"wineboot -e terminou com {codigo}: {erro}")

    def matar_tudo(self):
        env = dict(os.environ, WINEPREFIX=self.prefixo)
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)


class Agente:
    """The agent started through wine, its output kept in files."""

    def __init__(self, wine, exe, pasta, nome):
        self.saida = os.path.join(pasta, nome + ".txt")
        with open(self.saida, "wb") as f:
            self.processo = subprocess.Popen(
                wine.comando(exe), stdout=f, stderr=subprocess.STDOUT, start_new_session=True
            )
        self.inicio = time.monotonic()

    def terminou(self):
        return self.processo.poll() is not None

    def aguardar_fim(self, limite=60):
        try:
            return self.processo.wait(timeout=limite)
        except subprocess.TimeoutExpired:
            return None

    def matar(self):
        if not self.terminou():
            os.killpg(self.processo.pid, 9)
            self.processo.wait()


def curl(url, cacert, *opcoes, corpo=None):
    """(status, HTTP version, body) of one request, checked against `cacert`."""
    with tempfile.NamedTemporaryFile() as resposta:
        comando = [
            "curl", "-sS", "--max-time", "20", "--cacert", cacert, "-o", resposta.name,
            "-w", "%{http_code} %{http_version}", *opcoes,
        ]
        if corpo is not None:
            comando += ["-H", "Content-Type: application/json", "--data-binary", corpo]
        r = subprocess.run(comando + [url], capture_output=True, text=True, timeout=60)
        verificar(r.returncode == 0, f"curl {' '.join(opcoes)} {url}: {r.stderr}")
        status, versao = r.stdout.split()
        with open(resposta.name, encoding="utf-8") as f:
            return int(status), versao, f.read()


def arquivos_da_fila(pasta):
    try:
        return sorted(n for n in os.listdir(pasta) if n.endswith(".json"))
    except OSError:
        return []


def cenario(a, temp):
    wine = Wine(a.executar, a.prefixo)
    codigo, _, erro = wine.rodar("--preparar", limite=600)
    verificar(codigo == 0, f"prefixo do Wine: {erro}")
    wine.matar_tudo()

    # The user's roaming AppData as Windows names it, and where it is here.
    codigo, saida, erro = wine.rodar("cmd", "/c", "echo %APPDATA%")
    verificar(codigo == 0 and saida.strip(), f"APPDATA: {erro}")
    appdata = wine.caminho_unix(saida.strip())
    dados = os.path.join(appdata, "ZunaroPontoAgente")
    log = os.path.join(dados, "logs", "agente.log")
    config = os.path.join(dados, "config.json")
    shutil.rmtree(dados, ignore_errors=True)
    wine.rodar("reg", "delete", RUN, "/v", VALOR, "/f")
    exe_windows = wine.caminho_windows(a.agente)

    # 1. First start.
    primeiro = Agente(wine, a.agente, temp, "primeiro")
    try:
        verificar(
            aguardar(
                lambda: "agente iniciando — porta=47200 pareado=false autostart=true" in ler(log)
                or primeiro.terminou()
            ),
            "sem a linha de partida: " + ler(log) + ler(primeiro.saida),
        )
        verificar(not primeiro.terminou(), "o agente terminou: " + ler(primeiro.saida))
        # Wine's table of connections names no owner: the agent serves every
        # local connection (curl below is a Linux process) and says so.
        verificar(
            aguardar(lambda: SEM_DONOS in ler(log) or primeiro.terminou()),
            "sem o aviso da tabela sem donos: " + ler(log),
        )
        cfg = json.loads(ler(config))
        verificar(
            list(cfg) == [
                "porta", "backend_url", "terminal_token", "origens_permitidas",
                "iniciar_com_windows", "nivel_log",
            ],
            f"config.json: {cfg}",
        )
        verificar(cfg["porta"] == "47200" and cfg["terminal_token"] == "", f"config.json: {cfg}")
        verificar(cfg["iniciar_com_windows"] is True, f"config.json: {cfg}")
        verificar(
            aguardar(lambda: wine.valor_run() is not None, 30), "o valor Run não foi escrito"
        )
        run = wine.valor_run()
        verificar(
            run.lower() == f'"{exe_windows}"'.lower(), f"valor Run {run!r}, executável {exe_windows!r}"
        )
        # The certificate comes with the service, on the start hook.
        tls = os.path.join(dados, "tls")
        verificar(
            aguardar(
                lambda: os.path.exists(os.path.join(tls, "agente.crt"))
                and os.path.exists(os.path.join(tls, "agente.key"))
                and "página de configurações disponível em" in ler(log)
            ),
            "sem certificado ou sem serviço: " + ler(log),
        )

        # 2. A second start in the same session.
        antes = ler(log)
        codigo, saida, erro = wine.rodar(a.estacao, exe_windows, limite=120)
        verificar(codigo == 0, f"a segunda partida terminou com {codigo}: {saida}{erro}")
        verificar(JA_EM_EXECUCAO in erro, f"a segunda partida disse: {erro!r}")
        verificar(ler(log) == antes, "a segunda partida mexeu no log")
        verificar(not primeiro.terminou(), "o primeiro agente terminou")

        # 3. The end of the session.
        wine.encerrar_sessao()
        verificar(primeiro.aguardar_fim() == 0, "fim do primeiro: " + ler(primeiro.saida))
        ultima = ler(log).rstrip("\n").splitlines()[-1]
        verificar(ultima.endswith("agente encerrado"), f"última linha: {ultima!r}")
    finally:
        primeiro.matar()

    # 4. Paired, start with Windows off, a port of the test's.
    porta = porta_livre()
    cfg["porta"] = str(porta)
    cfg["terminal_token"] = "token-em-claro"
    cfg["iniciar_com_windows"] = False
    # Nobody listens there: the punch stays in the queue.
    cfg["backend_url"] = f"https://127.0.0.1:{porta_livre()}"
    with open(config, "w", encoding="utf-8") as f:
        json.dump(cfg, f)
    segundo = Agente(wine, a.agente, temp, "segundo")
    try:
        iniciado = f"servidor local iniciado em https://127.0.0.1:{porta}"
        verificar(
            aguardar(lambda: iniciado in ler(log) or segundo.terminou()),
            "o serviço não começou: " + ler(log) + ler(segundo.saida),
        )
        print(f"partida até o serviço escutar: {time.monotonic() - segundo.inicio:.2f} s")
        verificar(f"porta={porta} pareado=true autostart=false" in ler(log), ler(log))
        verificar(aguardar(lambda: wine.valor_run() is None, 30), "o valor Run ficou")
        protegido = json.loads(ler(config))["terminal_token"]
        verificar(protegido.startswith(PREFIXO_DPAPI), f"token guardado: {protegido!r}")

        cacert = os.path.join(dados, "tls", "agente.crt")
        url = f"https://127.0.0.1:{porta}"
        for opcao, versao in (("--http1.1", "1.1"), ("--http2", "2")):
            status, vista, corpo = curl(url + "/status", cacert, opcao)
            verificar((status, vista) == (200, versao), f"{opcao}: {status} {vista} {corpo}")
            resposta = json.loads(corpo)
            verificar(
                resposta["status"] == "ativo" and resposta["pareado"] is True,
                f"{opcao}: {corpo}",
            )

        fila = os.path.join(dados, "fila_offline")
        status, _, corpo = curl(
            url + "/marcar", cacert, "--http2", corpo='{"matricula":"4242","pin":"1234"}'
        )
        verificar(status == 200, f"/marcar: {status} {corpo}")
        verificar(json.loads(corpo).get("offline") is True, f"/marcar: {corpo}")
        verificar(aguardar(lambda: len(arquivos_da_fila(fila)) == 1, 30), "fila vazia")
        item = json.loads(ler(os.path.join(fila, arquivos_da_fila(fila)[0])))
        verificar(item["matricula"] == "4242", f"item: {item}")
        verificar(item["pin"].startswith(PREFIXO_DPAPI), f"PIN guardado: {item['pin']!r}")
        # The instants are digits too and may hold "1234" by chance; the
        # protected PIN is checked as bytes, after its base64.
        resto = {k: v for k, v in item.items() if k not in ("id", "capturado_em", "pin")}
        blob = base64.b64decode(item["pin"][len(PREFIXO_DPAPI) :])
        verificar("1234" not in json.dumps(resto) and b"1234" not in blob, f"PIN em claro: {item}")
        status, _, corpo = curl(url + "/status", cacert, "--http1.1")
        verificar(json.loads(corpo)["marcacoes_pendentes"] == 1, f"/status: {corpo}")

        wine.encerrar_sessao()
        verificar(segundo.aguardar_fim() == 0, "fim do segundo: " + ler(segundo.saida))
        ultima = ler(log).rstrip("\n").splitlines()[-1]
        verificar(ultima.endswith("agente encerrado"), f"última linha: {ultima!r}")
        verificar(len(arquivos_da_fila(fila)) == 1, "a marcação saiu da fila")
    finally:
        segundo.matar()
        wine.matar_tudo()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agente", required=True)
    p.add_argument("--estacao", required=True)
    p.add_argument("--prefixo", required=True)
    p.add_argument("--executar", required=True)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="agente_wine_") as temp:
        try:
            cenario(a, temp)
        except Falhou as f:
            print(f"FALHOU: {f}", file=sys.stderr)
            return 1
        finally:
            Wine(a.executar, a.prefixo).matar_tudo()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
