#!/usr/bin/env python3
"""The per-user installer (ZunaroPontoAgente-<versão>.msi).

    instalador.py tabelas --msi X --versao V --msiinfo M
        its tables, read with msiinfo: a per-user package that needs no
        administrator, the executable under the user's own programs folder,
        the Start-menu shortcut with the icon, nothing machine-wide, no Run
        value written, the data folder never named, upgrades by UpgradeCode.

    instalador.py wine ... --wixl W --wxs F --agente E --icone I
                           --prefixo P --executar wine-executar.sh
        installs it with Wine's msiexec, silently, in a prefix of its own;
        upgrades it with a newer package made from the same sources; and
        uninstalls it, with a data folder made before that must survive and
        a Run value that goes only when it names the removed copy.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The upgrade contract: every version of the package carries this code.
UPGRADE_CODE = "{074A1C4D-8A77-4A5C-81DA-1B76FEC0BBC5}"
EXE = "zunaro-ponto-agente.exe"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VALOR_RUN = "ZunaroPontoAgente"
CHAVE_PRODUTO = r"HKCU\Software\Morvedi\Zunaro Ponto Agente"
# Folders whose meaning does not change with the install's scope and that
# belong to the machine, not to the user.
DA_MAQUINA = {
    "ProgramFilesFolder", "ProgramFiles64Folder", "CommonFilesFolder", "CommonFiles64Folder",
    "CommonAppDataFolder", "SystemFolder", "System16Folder", "System64Folder", "WindowsFolder",
    "WindowsVolume", "FontsFolder", "TempFolder",
}
# HKEY_CURRENT_USER in the Registry table (-1 would follow the install's scope).
HKCU = "1"


class Falhou(Exception):
    pass


def verificar(condicao, mensagem):
    if not condicao:
        raise Falhou(mensagem)


class Msi:
    def __init__(self, msiinfo, caminho):
        self.msiinfo = msiinfo
        self.caminho = caminho

    def tabela(self, nome):
        """Rows of a table as dicts; an absent table has none."""
        r = subprocess.run([self.msiinfo, "export", self.caminho, nome],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return []
        linhas = r.stdout.replace("\r", "").split("\n")
        colunas = linhas[0].split("\t")
        return [dict(zip(colunas, l.split("\t"))) for l in linhas[3:] if l]

    def propriedades(self):
        return {p["Property"]: p["Value"] for p in self.tabela("Property")}

    def resumo(self):
        r = subprocess.run([self.msiinfo, "suminfo", self.caminho],
                           capture_output=True, text=True, check=True)
        return dict(re.findall(r"^([^:\n]+): (.*)$", r.stdout, re.M))


def nome_longo(default_dir):
    """The target name of a Directory or the long one of a File/Shortcut."""
    alvo = default_dir.split(":")[0]
    return alvo.split("|")[-1]


def caminho_da_pasta(diretorios, chave):
    """The folder as its root property and the names below it."""
    partes = []
    while True:
        d = diretorios[chave]
        pai = d["Directory_Parent"]
        if not pai or pai == chave:
            break
        nome = nome_longo(d["DefaultDir"])
        if diretorios[pai]["Directory_Parent"] in ("", pai):  # a child of TARGETDIR: a root
            partes.insert(0, chave)
            break
        if nome != ".":
            partes.insert(0, nome)
        chave = pai
    return "\\".join(partes)


def tabelas(a):
    msi = Msi(a.msiinfo, a.msi)
    props = msi.propriedades()
    resumo = msi.resumo()

    # Per-user, without elevation: ALLUSERS unset (not 1, not 2), and the
    # summary's word count saying that no elevated rights are needed (bit 8),
    # so Windows shows no administrator prompt.
    verificar(props.get("ALLUSERS", "") == "", f"ALLUSERS={props.get('ALLUSERS')!r}")
    verificar("MSIINSTALLPERUSER" not in props, "MSIINSTALLPERUSER definida")
    palavras = int(resumo.get("Source", "0").split()[0])
    verificar(palavras & 8, f"o pacote pede elevação (contagem de palavras {palavras})")
    verificar(resumo.get("Template", "").startswith("x64;"), f"plataforma {resumo.get('Template')}")

    verificar(props.get("ProductName") == "Zunaro Ponto Agente", f"nome {props.get('ProductName')}")
    verificar(props.get("Manufacturer") == "Morvedi", f"fabricante {props.get('Manufacturer')}")
    verificar(props.get("ProductVersion") == a.versao,
              f"versão {props.get('ProductVersion')}, esperada {a.versao}")
    verificar(props.get("UpgradeCode") == UPGRADE_CODE, f"UpgradeCode {props.get('UpgradeCode')}")

    # Where things go.
    diretorios = {d["Directory"]: d for d in msi.tabela("Directory")}
    raizes = {d["Directory"] for d in diretorios.values()
              if d["Directory_Parent"] == "TARGETDIR"}
    verificar(not (raizes & DA_MAQUINA), f"pastas da máquina: {sorted(raizes & DA_MAQUINA)}")
    verificar(raizes <= {"LocalAppDataFolder", "ProgramMenuFolder"}, f"raízes {sorted(raizes)}")
    componentes = {c["Component"]: c for c in msi.tabela("Component")}
    arquivos = msi.tabela("File")
    verificar([nome_longo(f["FileName"]) for f in arquivos] == [EXE],
              f"arquivos {[f['FileName'] for f in arquivos]}")
    exe = arquivos[0]
    pasta_exe = componentes[exe["Component_"]]["Directory_"]
    verificar(caminho_da_pasta(diretorios, pasta_exe)
              == "LocalAppDataFolder\\Programs\\ZunaroPontoAgente",
              f"executável em {caminho_da_pasta(diretorios, pasta_exe)}")
    # A per-user component is kept by a value under HKCU, not by a file in
    # the profile (which roams, or another user could not see).
    valores = {r["Registry"] for r in msi.tabela("Registry")}
    for c in componentes.values():
        verificar(int(c["Attributes"]) & 0x4 and c["KeyPath"] in valores,
                  f"componente {c['Component']} sem valor de registro como chave")

    # The shortcut: the user's Start menu, the installed executable, the icon.
    atalhos = msi.tabela("Shortcut")
    verificar(len(atalhos) == 1, f"{len(atalhos)} atalhos")
    atalho = atalhos[0]
    verificar(atalho["Directory_"] == "ProgramMenuFolder", f"atalho em {atalho['Directory_']}")
    verificar(nome_longo(atalho["Name"]) == "Zunaro Ponto Agente", f"atalho {atalho['Name']}")
    verificar(atalho["Target"] == f"[#{exe['File']}]", f"o atalho abre {atalho['Target']}")
    icones = {i["Name"] for i in msi.tabela("Icon")}
    verificar(atalho["Icon_"] in icones, f"atalho sem ícone ({atalho['Icon_']})")
    verificar(props.get("ARPPRODUCTICON") in icones, "a entrada de desinstalação não tem ícone")

    # Registry: only the product's own key, under HKCU; no Run value, no
    # service, nothing that starts with Windows.
    for r in msi.tabela("Registry"):
        verificar(r["Root"] == HKCU, f"registro fora de HKCU: {r}")
        verificar(r["Key"].lower() == CHAVE_PRODUTO.split("\\", 1)[1].lower(), f"chave {r['Key']}")
    for t in ("ServiceInstall", "ServiceControl", "RemoveRegistry", "Environment", "IniFile"):
        verificar(not msi.tabela(t), f"a tabela {t} tem linhas")

    # Removes only what it installed: the program's own folder, never the
    # data folder (ZunaroPontoAgente in the roaming application data).
    for r in msi.tabela("RemoveFile"):
        verificar(r["DirProperty"] == pasta_exe, f"remove algo em {r['DirProperty']}")
    verificar("AppDataFolder" not in diretorios, "o pacote nomeia a pasta de dados")

    # Custom actions only set properties, except one program: reg.exe
    # deleting the Run value, on a full uninstall only (never while a newer
    # version replaces this one). No DLL, no script.
    sequencia = {s["Action"]: s for s in msi.tabela("InstallExecuteSequence")}
    for ca in msi.tabela("CustomAction"):
        tipo = int(ca["Type"]) & 0x3F
        if tipo == 51:  # sets a property
            continue
        verificar(ca["Action"] == "RemoverInicioAutomatico" and tipo == 50,
                  f"ação personalizada que roda código: {ca}")
        alvo = ca["Target"]
        verificar(alvo.startswith("delete ") and "\\Run\"" in alvo and f"/v {VALOR_RUN} " in alvo,
                  f"comando {alvo}")
        condicao = sequencia[ca["Action"]]["Condition"]
        verificar('REMOVE="ALL"' in condicao and "NOT UPGRADINGPRODUCTCODE" in condicao,
                  f"condição {condicao}")

    # Upgrades: older versions of the same code are removed, a newer one
    # stops the install.
    upgrade = [u for u in msi.tabela("Upgrade") if u["UpgradeCode"] == UPGRADE_CODE]
    mais_velhas = [u for u in upgrade if u["VersionMax"] == a.versao and not u["VersionMin"]
                   and not int(u["Attributes"]) & 0x2]
    mais_novas = [u for u in upgrade if u["VersionMin"] == a.versao and int(u["Attributes"]) & 0x2]
    verificar(mais_velhas and mais_novas, f"tabela Upgrade: {upgrade}")
    verificar("RemoveExistingProducts" in sequencia, "sem RemoveExistingProducts")


def wine_cenario(a, temp):
    def rodar(*args, limite=180):
        r = subprocess.run(["bash", a.executar, a.prefixo, *args],
                           capture_output=True, text=True, timeout=limite)
        return r.returncode, r.stdout, r.stderr

    def reg_valor(chave, nome):
        codigo, saida, _ = rodar("reg", "query", chave, "/v", nome)
        if codigo != 0:
            return None
        for linha in saida.splitlines():
            partes = linha.split(None, 2)
            if len(partes) == 3 and partes[0] == nome:
                return partes[2]
        return None

    def reg_add(chave, nome, dado):
        codigo, _, erro = rodar("reg", "add", chave, "/v", nome, "/t", "REG_SZ", "/d", dado, "/f")
        verificar(codigo == 0, f"reg add {nome}: {erro}")

    def msiexec(*args):
        log = os.path.join(temp, "msiexec.log")
        codigo, _, erro = rodar("msiexec", *args, "/qn", "/l*v", log)
        if codigo != 0:
            with open(log, encoding="utf-8", errors="replace") as f:
                print(f.read()[-4000:], file=sys.stderr)
        verificar(codigo == 0, f"msiexec {' '.join(args)} terminou com {codigo}: {erro}")

    def produtos():
        """Per-user products of this package registered in the prefix."""
        codigo, saida, _ = rodar(
            "reg", "query",
            r"HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData", "/s")
        blocos = saida.split("\n\n") if codigo == 0 else []
        return [b for b in blocos if "InstallProperties" in b and "Zunaro Ponto Agente" in b]

    codigo, _, erro = rodar("--preparar")
    verificar(codigo == 0, f"prefixo: {erro}")
    # One Wine server and one set of the prefix's services for the whole run
    # (ended by main): otherwise each of the many short wine commands would
    # start them anew. The services start here, with no pipe of ours to
    # inherit: one that outlived its command would hold that command's
    # output open.
    ambiente = dict(os.environ, WINEPREFIX=a.prefixo, WINEDEBUG="-all")
    subprocess.run(["wineserver", "-p"], env=ambiente, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "wineboot"], env=ambiente, check=True, timeout=180,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The prefix outlives a run: what a failed one left installed goes first.
    for bloco in produtos():
        codigo_produto = re.search(r"/X(\{[0-9A-F-]+\})", bloco)
        if codigo_produto:
            rodar("msiexec", "/x", codigo_produto.group(1), "/qn")
    verificar(not produtos(), f"sobras de outra execução: {produtos()}")
    for valor in (VALOR_RUN, "OutroPrograma"):
        rodar("reg", "delete", RUN, "/v", valor, "/f")
    # The prefix's user folders, through the Wine side's own names.
    codigo, saida, _ = rodar("cmd", "/c", "echo %LOCALAPPDATA%^|%APPDATA%")
    verificar(codigo == 0, "cmd /c echo")
    local_w, roaming_w = saida.strip().split("|")
    codigo, saida, _ = rodar("winepath", "-u", local_w)
    local = saida.strip()
    codigo, saida, _ = rodar("winepath", "-u", roaming_w)
    roaming = saida.strip()
    pasta_w = local_w + "\\Programs\\ZunaroPontoAgente"
    exe_w = pasta_w + "\\" + EXE
    pasta = os.path.join(local, "Programs", "ZunaroPontoAgente")
    atalho = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs",
                          "Zunaro Ponto Agente.lnk")
    # A data folder as a running agent leaves it: configuration and a punch
    # waiting in the queue.
    dados = os.path.join(roaming, "ZunaroPontoAgente")
    shutil.rmtree(dados, ignore_errors=True)
    os.makedirs(os.path.join(dados, "fila_offline"))
    fila = os.path.join(dados, "fila_offline", "20260101T080000.000000000.json")
    for caminho, texto in ((fila, '{"matricula":"1"}'), (os.path.join(dados, "config.json"), "{}")):
        with open(caminho, "w") as f:
            f.write(texto)

    # The newer package: same sources, higher version (wixl reads its
    # sources below its working folder).
    shutil.copy(a.agente, os.path.join(temp, EXE))
    shutil.copy(a.icone, os.path.join(temp, "aplicacao.ico"))
    partes = a.versao.split(".")
    nova = ".".join(partes[:-1] + [str(int(partes[-1]) + 1)])
    msi_nova = os.path.join(temp, "nova.msi")
    subprocess.run([a.wixl, "--arch", "x64", "-D", f"Versao={nova}", "-D", f"Executavel={EXE}",
                    "-D", "Icone=aplicacao.ico", "-o", msi_nova, a.wxs],
                   cwd=temp, check=True, capture_output=True)

    # The first case also upgrades to the newer package before removing it.
    for caso, run_alheio in (("o valor Run nomeia esta cópia", False),
                             ("o valor Run nomeia outra cópia", True)):
        print(f"-- {caso}")
        msiexec("/i", a.msi)
        verificar(os.path.isfile(os.path.join(pasta, EXE)), f"{EXE} não foi instalado em {pasta}")
        with open(os.path.join(pasta, EXE), "rb") as f, open(a.agente, "rb") as g:
            verificar(f.read() == g.read(), "o executável instalado difere do construído")
        verificar(os.path.isfile(atalho), f"sem atalho em {atalho}")
        verificar(reg_valor(RUN, VALOR_RUN) is None, "o instalador escreveu o valor Run")
        verificar(len(produtos()) == 1, f"produtos por usuário: {produtos()}")
        # What the agent's toggle writes, and a value of another program.
        outra = "C:\\Outra pasta\\" + EXE
        reg_add(RUN, VALOR_RUN, f'"{outra if run_alheio else exe_w}"')
        reg_add(RUN, "OutroPrograma", '"C:\\x\\y.exe"')

        instalado = a.msi
        if not run_alheio:
            msiexec("/i", msi_nova)
            instalado = msi_nova
            registrados = produtos()
            verificar(len(registrados) == 1
                      and f"DisplayVersion    REG_SZ    {nova}" in registrados[0],
                      f"depois da atualização: {registrados}")
            verificar(os.path.isfile(os.path.join(pasta, EXE)), "a atualização apagou o executável")
            verificar(os.path.isfile(atalho), "a atualização apagou o atalho")
            # Windows removes the older version with UPGRADINGPRODUCTCODE set,
            # which keeps the Run value; Wine's msiexec does not set it (the
            # removal runs as a plain uninstall), so what an upgrade leaves
            # of the value is checked on a real Windows.
            reg_add(RUN, VALOR_RUN, f'"{exe_w}"')

        msiexec("/x", instalado)
        verificar(not os.path.exists(pasta), f"{pasta} ficou")
        verificar(not os.path.exists(atalho), "o atalho ficou")
        verificar(not produtos(), "o produto continua registrado")
        codigo, _, _ = rodar("reg", "query", CHAVE_PRODUTO)
        verificar(codigo != 0, "a chave do produto ficou")
        valor = reg_valor(RUN, VALOR_RUN)
        if run_alheio:
            verificar(valor == f'"{outra}"', f"o valor Run de outra cópia mudou: {valor}")
        else:
            verificar(valor is None, f"o valor Run da cópia removida ficou: {valor}")
        verificar(reg_valor(RUN, "OutroPrograma") == '"C:\\x\\y.exe"', "o valor Run alheio sumiu")
        with open(fila) as f:
            verificar(f.read() == '{"matricula":"1"}', "a fila mudou")
        verificar(os.path.isfile(os.path.join(dados, "config.json")), "a configuração sumiu")
        rodar("reg", "delete", RUN, "/v", VALOR_RUN, "/f")
        rodar("reg", "delete", RUN, "/v", "OutroPrograma", "/f")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("modo", choices=["tabelas", "wine"])
    p.add_argument("--msi", required=True)
    p.add_argument("--versao", required=True)
    p.add_argument("--msiinfo", required=True)
    for opcional in ("--wixl", "--wxs", "--agente", "--icone", "--prefixo", "--executar"):
        p.add_argument(opcional)
    a = p.parse_args()
    try:
        if a.modo == "tabelas":
            tabelas(a)
        else:
            a.prefixo = os.path.abspath(a.prefixo)
            with tempfile.TemporaryDirectory(prefix="instalador_") as temp:
                try:
                    wine_cenario(a, temp)
                finally:
                    env = dict(os.environ, WINEPREFIX=a.prefixo)
                    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
    except Falhou as f:
        print(f"FALHOU: {f}", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
