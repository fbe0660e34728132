#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_h1: one mode byte, then what a client sends.

The mode byte's low six bits pick the chunk size, 0x40 makes handlers take a
round (bytes arrive while one runs), 0x80 ends with the client half-closing.
"""
import os

INTEIRO, ATRASAR, FIM = 0x3F, 0x40, 0x80

sementes = {
    "get_status": (INTEIRO, b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    "head_e_origem": (INTEIRO, b"HEAD /status HTTP/1.1\r\nOrigin: https://x.example\r\n\r\n"),
    "post_marcar": (0x01, b"POST /marcar HTTP/1.1\r\nContent-Type: application/json\r\n"
                          b"Content-Length: 26\r\n\r\n{\"matricula\":\"1\",\"pin\":\"2\"}"),
    "encadeados": (INTEIRO | ATRASAR,
                   b"GET /status HTTP/1.1\r\n\r\nOPTIONS /marcar HTTP/1.1\r\n"
                   b"Origin: https://x.example\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
    "chunked": (0x05, b"POST /capturar_digital HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      b"5\r\nabcde\r\n3;x=y\r\nfgh\r\n0\r\nTrailer: t\r\n\r\n"),
    "corpo_grande": (INTEIRO, b"POST /capturar_digital HTTP/1.1\r\nContent-Length: 5000\r\n\r\n"
                              + b"a" * 2000),
    "chunked_grande": (0x20, b"POST /marcar HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"800\r\n" + b"b" * 2048 + b"\r\n0\r\n\r\n"),
    "http10": (INTEIRO | FIM, b"GET /status?x=1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                              b"GET /status HTTP/1.0\r\n\r\n"),
    "fechar": (INTEIRO, b"GET /status HTTP/1.1\r\nConnection: close\r\n\r\nGET /status HTTP/1.1\r\n\r\n"),
    "cabecalhos_grandes": (0x10, b"GET /status HTTP/1.1\r\nX-A: " + b"a" * 5000 + b"\r\n\r\n"),
    "alvo_ruim": (INTEIRO, b"GET /%zz HTTP/1.1\r\n\r\n"),
    "alvo_absoluto": (INTEIRO, b"GET http://127.0.0.1:47200/status?q HTTP/1.1\r\n\r\n"
                               b"OPTIONS * HTTP/1.1\r\n\r\n"),
    "metodo_estranho": (INTEIRO, b"BREW /status HTTP/1.1\r\n\r\nDELETE /marcar HTTP/1.1\r\n\r\n"),
    "lixo": (0x02, b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"),
    "incompleto": (INTEIRO | FIM, b"POST /marcar HTTP/1.1\r\nContent-Length: 10\r\n\r\n123"),
    "cabecalho_dobrado": (0x07, b"GET /status HTTP/1.1\r\nX: a\r\n b\r\nContent-Length: 0\r\n"
                                b"Content-Length: 0\r\n\r\n"),
    "pagina_grande": (INTEIRO | ATRASAR, b"GET / HTTP/1.1\r\n\r\nGET /status HTTP/1.1\r\n\r\n"),
}

pasta = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(pasta, exist_ok=True)
for nome, (modo, corpo) in sementes.items():
    with open(os.path.join(pasta, nome), "wb") as f:
        f.write(bytes([modo]) + corpo)
