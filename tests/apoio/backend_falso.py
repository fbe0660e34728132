#!/usr/bin/env python3
"""A scripted stand-in for the backend's punch endpoint, for tests.

The first path segment chooses the behaviour (http://host:port/aceitar/...);
the segment "roteiro" takes the behaviours, one request at a time, from
--roteiro (the last one repeats). Every request is appended to --registro as
one JSON line (method, path, lower-case headers, body in hex) before it is
answered, so the client has seen nothing the record does not hold.

Prints the bound port on its first line of output once it accepts requests.
"""

import argparse
import gzip
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

trava = threading.Lock()
roteiro = []
arquivo_registro = None

ACEITA = {"success": True, "message": "marcação registrada"}
ALVO = "/independentes/ponto/api.php"


class Tratador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def responder(self, status, corpo, tipo="application/json", extras=()):
        if isinstance(corpo, str):
            corpo = corpo.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", tipo)
        for nome, valor in extras:
            self.send_header(nome, valor)
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)

    def do_GET(self):
        self.tratar("GET")

    def do_POST(self):
        self.tratar("POST")

    def tratar(self, metodo):
        tamanho = int(self.headers.get("Content-Length") or 0)
        corpo = self.rfile.read(tamanho) if tamanho else b""
        comportamento = self.path.split("/")[1] if self.path.startswith("/") else ""
        with trava:
            if comportamento == "roteiro":
                comportamento = roteiro.pop(0) if len(roteiro) > 1 else roteiro[0]
            arquivo_registro.write(json.dumps({
                "metodo": metodo,
                "caminho": self.path,
                "cabecalhos": {k.lower(): v for k, v in self.headers.items()},
                "corpo": corpo.hex(),
            }) + "\n")
            arquivo_registro.flush()
        self.executar(comportamento)

    def executar(self, c):
        if c == "aceitar":
            self.responder(200, json.dumps(ACEITA))
        elif c == "rejeitar":
            self.responder(400, json.dumps({"success": False, "message": "PIN inválido"}))
        elif c == "sem-success":
            self.responder(200, json.dumps({"Message": "matrícula desconhecida"}))
        elif c == "success-texto":
            self.responder(200, '{"success": "true", "message": "ok"}')
        elif c == "nulo":
            self.responder(200, "null")
        elif c == "vazio":
            self.responder(200, "")
        elif c == "com-sobra":
            self.responder(200, '{"SUCCESS": true} <html>depois</html>', "text/html")
        elif c == "html500":
            self.responder(500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                           "text/html")
        elif c == "gzip":
            if "gzip" not in self.headers.get("Accept-Encoding", ""):
                self.responder(406, "sem gzip", "text/plain")
            else:
                self.responder(200, gzip.compress(json.dumps(ACEITA).encode()),
                               extras=[("Content-Encoding", "gzip")])
        elif c in ("redir301", "redir302", "redir303", "redir307", "redir308"):
            self.responder(int(c[5:]), "", "text/plain",
                           extras=[("Location", "/aceitar" + ALVO)])
        elif c.startswith("status-") and len(c) == 10:
            # That code with a JSON refusal: whether it counts as one is
            # the client's call.
            self.responder(int(c[7:]), json.dumps(
                {"success": False, "message": "resposta " + c[7:]}))
        elif c.startswith("redir-http-"):
            # To plain HTTP on 127.0.0.1 at the port that follows.
            self.responder(302, "", "text/plain", extras=[
                ("Location", "http://127.0.0.1:" + c[11:] + "/aceitar" + ALVO)])
        elif c == "redir-ciclo":
            self.responder(302, "", "text/plain", extras=[("Location", self.path)])
        elif c == "redir-arquivo":
            self.responder(302, "", "text/plain", extras=[("Location", "file:///etc/hostname")])
        elif c == "lento":
            time.sleep(20)
            try:
                self.responder(200, json.dumps(ACEITA))
            except OSError:
                pass
        elif c == "derrubar":
            # Close without a byte of answer, as a dropped link would.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        else:
            self.responder(404, "comportamento desconhecido", "text/plain")


class Servidor(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused TLS handshakes are expected in tests; keep stderr quiet.
        pass


def main():
    global arquivo_registro
    p = argparse.ArgumentParser()
    p.add_argument("--registro", required=True)
    p.add_argument("--roteiro", default="aceitar")
    p.add_argument("--cert")
    p.add_argument("--chave")
    a = p.parse_args()
    roteiro.extend(a.roteiro.split(","))
    arquivo_registro = open(a.registro, "a", encoding="utf-8")
    servidor = Servidor(("127.0.0.1", 0), Tratador)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.chave)
        # The handshake happens in the request's thread, so a client that
        # refuses the certificate does not hold up the accepting loop.
        servidor.socket = ctx.wrap_socket(servidor.socket, server_side=True,
                                          do_handshake_on_connect=False)
    print(servidor.server_address[1], flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
