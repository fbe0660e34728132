/*
 * Derives the private folder from the target of /proc/self/exe; the folder's existence is not
 * checked here.
 */
#include "winui/linux/pasta_privada.hpp"

#include <system_error>

namespace zunaro::winui {

namespace fs = std::filesystem;

fs::path PastaPrivadaDe(const fs::path& executavel) {
  const fs::path pasta = executavel.parent_path();
  // /opt/x/bin/a gives ZUNARO_PASTA_PRIVADA under /opt/x; /opt/x/build/a gives /opt/x/build.
  if (pasta.filename() == "bin") return pasta.parent_path() / ZUNARO_PASTA_PRIVADA;
  return pasta;
}

Resultado<fs::path> PastaPrivada() {
  std::error_code codigo;
  auto exe = fs::read_symlink("/proc/self/exe", codigo);
  if (codigo) return Falha(Erro::DoSistema(codigo, "localizar executável do agente"));
  return PastaPrivadaDe(exe);
}

}  // namespace zunaro::winui
