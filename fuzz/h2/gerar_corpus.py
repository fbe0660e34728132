#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_h2: a client preface followed by frames."""
import os
import struct

PREFACIO = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST, SETTINGS, PING, GOAWAY, WINDOW, CONT = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


def quadro(tipo, flags, fluxo, carga=b""):
    return struct.pack(">I", len(carga))[1:] + bytes([tipo, flags]) + struct.pack(">I", fluxo) + carga


def inteiro(n, prefixo=7):
    limite = (1 << prefixo) - 1
    if n < limite:
        return bytes([n])
    out = [limite]
    n -= limite
    while n >= 128:
        out.append(n % 128 + 128)
        n //= 128
    out.append(n)
    return bytes(out)


def campos(pares):
    # Literal header fields without indexing, new names, no Huffman.
    out = b""
    for n, v in pares:
        out += b"\x00" + inteiro(len(n)) + n.encode() + inteiro(len(v)) + v.encode()
    return out


def pedido(metodo, caminho, extras=()):
    return campos([(":method", metodo), (":scheme", "https"), (":authority", "127.0.0.1"),
                   (":path", caminho)] + list(extras))


inicio = PREFACIO + quadro(SETTINGS, 0, 0)
sementes = {
    "get_status": inicio + quadro(HEADERS, END_HEADERS | END_STREAM, 1, pedido("GET", "/status")),
    "head_e_origem": inicio + quadro(HEADERS, END_HEADERS | END_STREAM, 1,
                                     pedido("HEAD", "/status", [("origin", "https://x.example")])),
    "post_marcar": inicio + quadro(HEADERS, END_HEADERS, 3,
                                   pedido("POST", "/marcar", [("content-type", "application/json")]))
    + quadro(DATA, 0, 3, b'{"matricula":') + quadro(DATA, END_STREAM, 3, b'"1","pin":"2"}'),
    "corpo_grande": inicio + quadro(HEADERS, END_HEADERS, 1,
                                    pedido("POST", "/capturar_digital", [("content-length", "5000")]))
    + quadro(DATA, 0, 1, b"a" * 2000),
    "preflight": inicio + quadro(HEADERS, END_HEADERS | END_STREAM, 5,
                                 pedido("OPTIONS", "/marcar", [("origin", "https://x.example")])),
    "reset_e_ping": inicio + quadro(HEADERS, END_HEADERS, 1, pedido("POST", "/marcar"))
    + quadro(RST, 0, 1, struct.pack(">I", 8)) + quadro(PING, 0, 0, b"12345678")
    + quadro(WINDOW, 0, 0, struct.pack(">I", 1000)),
    "cabecalhos_grandes": inicio + quadro(HEADERS, END_STREAM, 1,
                                          pedido("GET", "/status", [("x-a", "a" * 3000)]))
    + quadro(CONT, END_HEADERS, 1, campos([("x-b", "b" * 3000)])),
    "alvo_ruim_e_goaway": inicio + quadro(HEADERS, END_HEADERS | END_STREAM, 1, pedido("GET", "/%zz"))
    + quadro(HEADERS, END_HEADERS | END_STREAM, 3, pedido("DELETE", "/nada"))
    + quadro(GOAWAY, 0, 0, struct.pack(">II", 0, 0)),
    "prefacio_ruim": b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
}
pasta = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(pasta, exist_ok=True)
for nome, bytes_ in sementes.items():
    # The first byte is the fuzzer's chunk size selector.
    for seletor in (0, 7):
        with open(os.path.join(pasta, f"{nome}_{seletor}"), "wb") as f:
            f.write(bytes([seletor]) + bytes_)
