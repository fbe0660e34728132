// Resident memory of the idle agent with its tray icon up and no window open.
// Runs the built agent on a private Xvfb with trayer as the XEmbed tray, in a
// throwaway home without a session bus, waits until the icon docks and the
// settings page is up, lets it settle and reads /proc. Prints each run, the
// median and where the last run's memory goes.
//
//   bench_memoria [--sem-acessibilidade] [--rodadas N] [--agente PATH]
//
// The settings page listens on a fixed port: run it while no other agent does.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace apoio = zunaro::apoio;

// xdotool prints one id per matching window, so any output means a match. nome is a regular
// expression placed inside single quotes for the shell and must not contain one. Errors are
// discarded, so an unreachable display also reads as no window.
bool temJanela(const std::string& display, const std::string& nome) {
  std::string cmd = "DISPLAY=" + display + " xdotool search --name '" + nome + "' 2>/dev/null";
  std::string saida;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) saida += buf;
    pclose(f);
  }
  return !saida.empty();
}

// Matches at the start of a line, so nome needs its colon: "Pss:" does not pick up "Pss_Anon:".
// atol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A missing field,
// or an empty text, gives -1.
long campo(const std::string& texto, std::string_view nome) {
  std::istringstream in(texto);
  for (std::string linha; std::getline(in, linha);) {
    if (linha.starts_with(nome)) return std::atol(linha.c_str() + nome.size());
  }
  return -1;
}

struct Medida {
  long rss = 0, pss = 0, privadaSuja = 0, anonima = 0, threads = 0;
  std::map<std::string, long> porMapa;  // Rss in kB by file or [anon]/[heap]/...
};

// The totals come from status and smaps_rollup, the breakdown from smaps, where a header line
// names the mapping and the "Rss:" line after it is added to that name. A library mapped in
// several segments therefore ends up as one sum.
Medida medir(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Medida m;
  m.rss = campo(apoio::LerArquivo(proc + "/status"), "VmRSS:");
  m.threads = campo(apoio::LerArquivo(proc + "/status"), "Threads:");
  const std::string rollup = apoio::LerArquivo(proc + "/smaps_rollup");
  m.pss = campo(rollup, "Pss:");
  m.privadaSuja = campo(rollup, "Private_Dirty:");
  m.anonima = campo(rollup, "Anonymous:");
  std::istringstream in(apoio::LerArquivo(proc + "/smaps"));
  std::string atual;
  // A header such as "7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/x.so" has its first colon, in the
  // device, after its first space. A field such as "AnonHugePages:  0 kB" also starts with a hex
  // digit, but has no dash and its colon comes before the space.
  for (std::string linha; std::getline(in, linha);) {
    if (linha.starts_with("Rss:")) {
      m.porMapa[atual] += std::atol(linha.c_str() + 4);
    } else if (!linha.empty() && std::isxdigit(static_cast<unsigned char>(linha[0])) &&
               linha.find('-') != std::string::npos && linha.find(':') > linha.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream h(linha);
      std::string campos[5], caminho;
      for (auto& c : campos) h >> c;
      // Takes the rest of the line, so a path with spaces stays whole. With no path the read fails
      // and caminho stays empty, which gives "[anon]".
      std::getline(h >> std::ws, caminho);
      atual = caminho.empty() ? "[anon]" : fs::path(caminho).filename().string();
      if (caminho.starts_with("[")) atual = caminho;
    }
  }
  return m;
}

// Starts Xvfb, trayer and the agent in that order, since each needs the one before. Returns
// nullopt if the folder, the pipe, the display or the agent fails, and the caller skips that
// round.
std::optional<Medida> rodada(const fs::path& agente, bool semAcessibilidade) {
  apoio::PastaTemporaria pasta("bench_memoria_");
  if (pasta.Caminho().empty()) return std::nullopt;
  const fs::path raiz = pasta.Caminho();
  auto env = apoio::AmbienteSem(
      {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "HOME", "NO_AT_BRIDGE"}, {"XDG_"});
  for (const auto& [nome, valor] : apoio::PastasDeUsuario(raiz)) {
    env.push_back(nome + "=" + valor);
  }
  fs::create_directories(raiz / "dados" / "ZunaroPontoAgente");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // agent starts.
  std::ofstream(raiz / "dados" / "ZunaroPontoAgente" / "config.json") << R"({"porta": "0"})";
  // An inherited NO_AT_BRIDGE was filtered out above, so only the option decides whether it is
  // set.
  if (semAcessibilidade) env.push_back("NO_AT_BRIDGE=1");

  // With -displayfd, Xvfb picks a free display itself and writes its number to this descriptor
  // once it is ready, which avoids clashing with a display in use.
  int tubo[2];
  if (pipe(tubo) != 0) return std::nullopt;
  apoio::Processo xvfb({"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen", "0", "800x600x24",
                        "-nolisten", "tcp"},
                       env, raiz / "xvfb.txt");
  // Our copy of the write end has to go, or the pipe would not reach end of file if Xvfb died
  // without writing a number.
  close(tubo[1]);
  const std::string numero = apoio::LerLinha(tubo[0], 60s);
  close(tubo[0]);
  if (numero.empty()) {
    std::fprintf(stderr, "Xvfb não iniciou: %s\n", apoio::LerArquivo(raiz / "xvfb.txt").c_str());
    return std::nullopt;
  }
  const std::string display = ":" + numero;
  // Added after Xvfb has started, so it reaches only the two clients: number "5" becomes
  // DISPLAY=:5.
  env.push_back("DISPLAY=" + display);
  apoio::Processo trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                          "--width", "200", "--heighttype", "pixel", "--height", "32"},
                         env, raiz / "trayer.txt");
  // Gives the tray time to appear before the agent looks for it. A timeout here does not end the
  // round.
  apoio::Aguardar([&] { return temJanela(display, "^panel$"); }, 60s);
  apoio::Processo agenteP({agente.string()}, env, raiz / "agente.txt");
  const fs::path log = raiz / "dados" / "ZunaroPontoAgente" / "logs" / "agente.log";
  const bool pronto = apoio::Aguardar(
      [&] {
        // A dead agent ends the wait early by returning true, so pronto alone does not mean ready;
        // the Vivo() check after the wait tells the two apart.
        if (!agenteP.Vivo()) return true;
        return temJanela(display, "Zunaro Ponto Agente") &&
               apoio::LerArquivo(log).find("página de configurações disponível") !=
                   std::string::npos;
      },
      120s);
  std::optional<Medida> medida;
  if (pronto && agenteP.Vivo()) {
    std::this_thread::sleep_for(5s);  // let start-up work settle
    // The agent may also exit while settling. medida then stays empty and the log is printed as
    // for a failed start.
    if (agenteP.Vivo()) medida = medir(agenteP.Pid());
  }
  if (!medida)
    std::fprintf(stderr, "agente não ficou pronto:\n%s\n", apoio::LerArquivo(log).c_str());
  // Stopped in reverse order, so the display outlives the programs drawing on it.
  agenteP.Parar(SIGTERM);
  trayer.Parar(SIGTERM);
  xvfb.Parar(SIGTERM);
  return medida;
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper of the two
// middle values: {10, 20, 30, 40} gives v[2] = 30.
long mediana(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path agente = ZUNARO_AGENTE;
  bool semAcessibilidade = false;
  int rodadas = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--sem-acessibilidade") {
      semAcessibilidade = true;
    } else if (a == "--rodadas" && i + 1 < argc) {
      // Text that is not a number reads as 0 and is raised to one round. If the value is missing
      // altogether, the argument falls through to the usage message and exit code 2.
      rodadas = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--agente" && i + 1 < argc) {
      agente = argv[++i];
    } else {
      std::fprintf(stderr, "uso: %s [--sem-acessibilidade] [--rodadas N] [--agente CAMINHO]\n",
                   argv[0]);
      return 2;
    }
  }

  std::vector<long> rss, pss, suja, anon;
  std::optional<Medida> ultima;
  for (int i = 0; i < rodadas; ++i) {
    auto m = rodada(agente, semAcessibilidade);
    // Failed rounds leave no sample, so the median line prints rss.size() rather than the number
    // asked for.
    if (!m) continue;
    std::printf(
        "rodada %d: VmRSS %ld kB  Pss %ld kB  Private_Dirty %ld kB  Anonymous %ld kB  "
        "threads %ld\n",
        i + 1, m->rss, m->pss, m->privadaSuja, m->anonima, m->threads);
    rss.push_back(m->rss);
    pss.push_back(m->pss);
    suja.push_back(m->privadaSuja);
    anon.push_back(m->anonima);
    // Moved only after the figures above have been read from m; the breakdown at the end needs the
    // map of the last successful round.
    ultima = std::move(m);
  }
  if (!ultima) return 1;
  std::printf(
      "mediana (%zu rodadas%s): VmRSS %ld kB  Pss %ld kB  Private_Dirty %ld kB  "
      "Anonymous %ld kB\n",
      rss.size(), semAcessibilidade ? ", NO_AT_BRIDGE=1" : "", mediana(rss), mediana(pss),
      mediana(suja), mediana(anon));
  std::vector<std::pair<long, std::string>> mapas;
  for (const auto& [nome, kb] : ultima->porMapa) mapas.emplace_back(kb, nome);
  // Sorting through reverse iterators puts the largest first. The size leads the pair, so names
  // only break ties.
  std::sort(mapas.rbegin(), mapas.rend());
  std::printf("maiores mapeamentos (Rss, última rodada):\n");
  for (size_t i = 0; i < std::min<size_t>(15, mapas.size()); ++i) {
    std::printf("  %6ld kB  %s\n", mapas[i].first, mapas[i].second.c_str());
  }
  return 0;
}
