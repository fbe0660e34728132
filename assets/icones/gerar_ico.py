#!/usr/bin/env python3
"""Builds a Windows icon file (.ico) from the square RGBA PNGs of one role.

    python3 gerar_ico.py <saida.ico> <imagem-16.png> <imagem-24.png> ...

Windows reads 256-pixel images stored as PNG and smaller ones as 32-bit
bitmaps (BGRA with the alpha channel, plus the 1-bit AND mask that older
readers still expect), so that is how they are written. A size that Windows
asks for and that was not rendered (96) is scaled down from the next larger
image by area averaging. Only the standard library: the build runs it.
"""

import os
import struct
import sys
import zlib

# Sizes Windows uses for an application icon (Explorer's views, the title
# bar, the taskbar, Alt+Tab at several scalings).
TAMANHOS = [256, 128, 96, 64, 48, 32, 24, 16]


def ler_png(caminho):
    """(largura, altura, bytes RGBA linha a linha) of an 8-bit RGBA PNG."""
    with open(caminho, "rb") as f:
        dados = f.read()
    if dados[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{caminho}: não é PNG")
    pos = 8
    idat = b""
    largura = altura = None
    while pos < len(dados):
        (n,) = struct.unpack(">I", dados[pos : pos + 4])
        tipo = dados[pos + 4 : pos + 8]
        corpo = dados[pos + 8 : pos + 8 + n]
        pos += 12 + n
        if tipo == b"IHDR":
            largura, altura, prof, cor, _, _, entrelacado = struct.unpack(">IIBBBBB", corpo)
            if prof != 8 or cor != 6 or entrelacado != 0:
                raise SystemExit(f"{caminho}: só RGBA de 8 bits sem entrelaçamento")
        elif tipo == b"IDAT":
            idat += corpo
        elif tipo == b"IEND":
            break
    bruto = zlib.decompress(idat)
    passo = largura * 4
    saida = bytearray()
    anterior = bytearray(passo)
    i = 0
    for _ in range(altura):
        filtro = bruto[i]
        linha = bytearray(bruto[i + 1 : i + 1 + passo])
        i += 1 + passo
        for x in range(passo):
            a = linha[x - 4] if x >= 4 else 0
            b = anterior[x]
            c = anterior[x - 4] if x >= 4 else 0
            if filtro == 1:
                linha[x] = (linha[x] + a) & 0xFF
            elif filtro == 2:
                linha[x] = (linha[x] + b) & 0xFF
            elif filtro == 3:
                linha[x] = (linha[x] + (a + b) // 2) & 0xFF
            elif filtro == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                linha[x] = (linha[x] + pred) & 0xFF
            elif filtro != 0:
                raise SystemExit(f"{caminho}: filtro {filtro} desconhecido")
        saida += linha
        anterior = linha
    return largura, altura, bytes(saida)


def reduzir(largura, rgba, novo):
    """Area-average scaling of a square RGBA image, in premultiplied alpha
    (so transparent pixels lend no colour to the edges)."""
    escala = largura / novo
    saida = bytearray(novo * novo * 4)
    for y in range(novo):
        y0, y1 = y * escala, (y + 1) * escala
        for x in range(novo):
            x0, x1 = x * escala, (x + 1) * escala
            soma = [0.0, 0.0, 0.0, 0.0]
            area = 0.0
            for sy in range(int(y0), min(largura, int(y1 + 0.999999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                if wy <= 0:
                    continue
                for sx in range(int(x0), min(largura, int(x1 + 0.999999))):
                    wx = min(x1, sx + 1) - max(x0, sx)
                    if wx <= 0:
                        continue
                    w = wx * wy
                    k = (sy * largura + sx) * 4
                    alfa = rgba[k + 3] / 255.0
                    for c in range(3):
                        soma[c] += rgba[k + c] * alfa * w
                    soma[3] += alfa * w
                    area += w
            alfa = soma[3] / area
            k = (y * novo + x) * 4
            for c in range(3):
                saida[k + c] = round(soma[c] / area / alfa) if alfa > 0 else 0
            saida[k + 3] = round(alfa * 255)
    return bytes(saida)


def bitmap(tamanho, rgba):
    """The icon's image as a DIB: header, BGRA rows bottom-up, AND mask."""
    cabecalho = struct.pack("<IiiHHIIiiII", 40, tamanho, tamanho * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    cores = bytearray()
    for y in reversed(range(tamanho)):
        for x in range(tamanho):
            k = (y * tamanho + x) * 4
            r, g, b, a = rgba[k : k + 4]
            cores += bytes((b, g, r, a))
    # The mask marks fully transparent pixels; rows padded to 32 bits.
    passo = ((tamanho + 31) // 32) * 4
    mascara = bytearray()
    for y in reversed(range(tamanho)):
        linha = bytearray(passo)
        for x in range(tamanho):
            if rgba[(y * tamanho + x) * 4 + 3] == 0:
                linha[x // 8] |= 0x80 >> (x % 8)
        mascara += linha
    return cabecalho + bytes(cores) + bytes(mascara)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    saida = argv[1]
    imagens = {}
    arquivos = {}
    for caminho in argv[2:]:
        largura, altura, rgba = ler_png(caminho)
        if largura != altura:
            raise SystemExit(f"{caminho}: não é quadrada")
        imagens[largura] = rgba
        with open(caminho, "rb") as f:
            arquivos[largura] = f.read()
    entradas = []
    for t in TAMANHOS:
        if t == 256:
            if t not in arquivos:
                raise SystemExit("falta a imagem de 256 pixels")
            entradas.append((t, arquivos[t]))
            continue
        if t not in imagens:
            maiores = sorted(m for m in imagens if m > t)
            if not maiores:
                raise SystemExit(f"nenhuma imagem maior que {t} pixels para reduzir")
            imagens[t] = reduzir(maiores[0], imagens[maiores[0]], t)
        entradas.append((t, bitmap(t, imagens[t])))

    resultado = bytearray(struct.pack("<HHH", 0, 1, len(entradas)))
    deslocamento = 6 + 16 * len(entradas)
    for t, dados in entradas:
        lado = 0 if t >= 256 else t  # 0 means 256
        resultado += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(dados), deslocamento)
        deslocamento += len(dados)
    for _, dados in entradas:
        resultado += dados
    with open(saida + ".tmp", "wb") as f:
        f.write(resultado)

    os.replace(saida + ".tmp", saida)


if __name__ == "__main__":
    main(sys.argv)
