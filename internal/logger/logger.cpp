#include "logger/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "tempo/tempo.hpp"

namespace zunaro::logger {

Log::Log(Opcoes opcoes)
    : opcoes_(opcoes), sistema_(opcoes.sistema != nullptr ? *opcoes.sistema : SistemaDoSO()) {}

Log::~Log() {
  {
    std::lock_guard trava(filaMutex_);
    parar_ = true;
  }
  temLinha_.notify_all();
  if (escritor_.joinable()) escritor_.join();
  if (arquivo_) sistema_.Fechar(*arquivo_);
}

Status Log::Iniciar(const fs::path& pasta) {
  std::lock_guard trava(mutex_);
  if (Iniciado()) return {};
  pasta_ = pasta;
  if (auto aberto = abrirArquivo(); !aberto) return aberto;
  try {
    escritor_ = std::thread([this] { consumir(); });
  } catch (const std::system_error& e) {
    sistema_.Fechar(*arquivo_);
    arquivo_.reset();
    return Falha(Erro::DoSistema(e.code(), "iniciar escritor do log"));
  }
  iniciado_.store(true, std::memory_order_release);
  return {};
}

void Log::Fechar() {
  const auto prazo = std::chrono::steady_clock::now() + opcoes_.prazoFechar;
  std::uint64_t alvo = 0;
  {
    std::lock_guard trava(filaMutex_);
    if (!Iniciado()) return;
    // The quit path writes its last line right before calling us; it has to
    // reach the file, so drain what is queued now and accept nothing more.
    encerrando_ = true;
    alvo = aceitas_;
  }
  if (opcoes_.aoComecarFechar) opcoes_.aoComecarFechar();
  {
    std::unique_lock trava(filaMutex_);
    linhaGravada_.wait_until(trava, prazo, [&] { return tratadas_ >= alvo; });
  }
  // A write hung on a dead disk holds the log lock; the process is about to
  // end and the system closes the file then. (Polled: the lock is normally
  // free at once, and timed locks escape the thread sanitizer.)
  std::unique_lock trava(mutex_, std::try_to_lock);
  while (!trava.owns_lock()) {
    if (std::chrono::steady_clock::now() >= prazo) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    trava.try_lock();
  }
  if (arquivo_) {
    sistema_.Fechar(*arquivo_);
    arquivo_.reset();
  }
}

void Log::escrever(std::string_view nivel, fmt::string_view formato,
                   fmt::format_args args) noexcept {
  try {
    std::string mensagem;
    try {
      mensagem = fmt::vformat(formato, args);
    } catch (const fmt::format_error& e) {
      // Only a format given at run time gets here; keep what was meant.
      mensagem = fmt::format("{} (formato inválido: {})",
                             std::string_view(formato.data(), formato.size()), e.what());
    }
    const tempo::Instante agora = tempo::Agora();

    if (Iniciado()) {
      std::string linha = fmt::format("{} [{}] {}\n", tempo::DataHoraLog(agora), nivel, mensagem);
      {
        std::lock_guard trava(filaMutex_);
        if (encerrando_ || fila_.size() >= opcoes_.capacidade) return;
        fila_.push_back(std::move(linha));
        ++aceitas_;
      }
      temLinha_.notify_one();
      return;
    }

    // Not started yet: standard error, in the usual "YYYY/MM/DD hh:mm:ss "
    // form of a process's diagnostic stream.
    std::string data = tempo::DataHora(agora);
    std::replace(data.begin(),
                 data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, data.size())),
                 '-', '/');
    const std::string texto = fmt::format("{} [{}] {}\n", data, nivel, mensagem);
    std::fwrite(texto.data(), 1, texto.size(), stderr);
  } catch (...) {
    // Out of memory: a log line is not worth the caller.
  }
}

Status Log::abrirArquivo() {
  auto descritor = sistema_.Abrir(pasta_ / kNomeArquivo);
  if (!descritor) return Falha(descritor.error());
  arquivo_ = *descritor;
  return {};
}

void Log::consumir() {
  for (;;) {
    std::string linha;
    {
      std::unique_lock trava(filaMutex_);
      temLinha_.wait(trava, [&] { return parar_ || !fila_.empty(); });
      if (parar_) return;
      linha = std::move(fila_.front());
      fila_.pop_front();
    }
    {
      std::lock_guard trava(mutex_);
      gravar(linha);
    }
    {
      std::lock_guard trava(filaMutex_);
      ++tratadas_;
    }
    linhaGravada_.notify_all();
  }
}

void Log::gravar(const std::string& linha) {
  if (!arquivo_) return;
  // A file exactly at the limit still takes this line; the next one rotates.
  if (auto tamanho = sistema_.Tamanho(*arquivo_); tamanho && *tamanho > opcoes_.tamanhoRotacao) {
    rotacionar();
  }
  // After a failed reopen there is no file; a failed write is not retried.
  if (arquivo_) (void)sistema_.Escrever(*arquivo_, linha);
}

void Log::rotacionar() {
  sistema_.Fechar(*arquivo_);
  arquivo_.reset();
  const fs::path base = pasta_ / kNomeArquivo;
  auto numerado = [&](int n) {
    fs::path caminho = base;
    caminho += fmt::format(".{}", n);
    return caminho;
  };
  // Missing sources are normal in the first rotations.
  (void)sistema_.Renomear(numerado(2), numerado(3));
  (void)sistema_.Renomear(numerado(1), numerado(2));
  (void)sistema_.Renomear(base, numerado(1));
  (void)abrirArquivo();
}

Log& DoProcesso() {
  // Never destroyed: static destructors of other units may still log, and
  // the writer thread may still run while the process exits.
  static Log* const log = new Log();
  return *log;
}

Status Iniciar(const fs::path& pasta) {
  return DoProcesso().Iniciar(pasta);
}

void Fechar() {
  DoProcesso().Fechar();
}

}  // namespace zunaro::logger
