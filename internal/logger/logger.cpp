#include "logger/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "tempo/tempo.hpp"

namespace zunaro::logger {

namespace {

// Long enough to gather a busy service's lines into a few writes a
// millisecond apart, short enough that nobody reading the file notices.
constexpr std::chrono::milliseconds kPausaEntreLotes{1};

bool controle(unsigned char c) noexcept {
  return c < 0x20 || c == 0x7F;
}

// Whether any of the eight bytes in `x` is below 0x20 or is DEL: the
// "has a byte less than n" test, once on the bytes and once on the bytes
// xor 0x7F (DEL becomes zero). Bytes from 0x80 on never match.
bool temControle(std::uint64_t x) noexcept {
  constexpr std::uint64_t kUns = 0x0101010101010101ULL;
  constexpr std::uint64_t kAltos = 0x8080808080808080ULL;
  const std::uint64_t del = x ^ (kUns * 0x7F);
  return ((((x - kUns * 0x20) & ~x) | ((del - kUns) & ~del)) & kAltos) != 0;
}

const char* primeiroControle(const char* p, const char* fim) noexcept {
  for (; fim - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (temControle(x)) break;
  }
  return std::find_if(p, fim, [](char c) { return controle(static_cast<unsigned char>(c)); });
}

// A message comes from outside more often than not (a request's path, a
// backend's message, an error's text): a line feed or carriage return in it
// would forge a line of its own, so control bytes are written as escapes.
// Bytes from 0x80 on are left as they are, valid UTF-8 or not. Lines
// without control bytes, nearly all of them, are only scanned.
void escaparControles(fmt::memory_buffer& linha, std::size_t inicio) {
  const char* comeco = linha.data() + inicio;
  const char* fim = linha.data() + linha.size();
  const char* achado = primeiroControle(comeco, fim);
  if (achado == fim) return;
  const std::string resto(achado, fim);
  linha.resize(static_cast<std::size_t>(achado - linha.data()));
  for (const char c : resto) {
    const auto b = static_cast<unsigned char>(c);
    if (!controle(b)) {
      linha.push_back(c);
      continue;
    }
    switch (b) {
      case '\r':
        linha.append(std::string_view("\\r"));
        break;
      case '\n':
        linha.append(std::string_view("\\n"));
        break;
      case '\t':
        linha.append(std::string_view("\\t"));
        break;
      default: {
        constexpr char kHex[] = "0123456789ABCDEF";
        const char escape[] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
        linha.append(escape, escape + sizeof escape);
      }
    }
  }
}

}  // namespace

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
  temLinha_.notify_all();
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
    // The message goes after whatever `saida` holds already.
    auto formatar = [&](fmt::memory_buffer& saida) {
      const std::size_t antes = saida.size();
      try {
        fmt::vformat_to(std::back_inserter(saida), formato, args);
      } catch (const fmt::format_error& e) {
        // Only a format given at run time gets here; keep what was meant.
        saida.resize(antes);
        fmt::format_to(std::back_inserter(saida), "{} (formato inválido: {})",
                       std::string_view(formato.data(), formato.size()), e.what());
      }
      escaparControles(saida, antes);
    };

    if (Iniciado()) {
      // The whole line is built in one pass, in one buffer that stays on the
      // stack for any ordinary line.
      thread_local tempo::CarimboDeLog carimbo;
      const auto agora =
          std::chrono::time_point_cast<tempo::Nanos>(std::chrono::system_clock::now());
      fmt::memory_buffer linha;
      const std::string_view quando = carimbo(agora);
      linha.append(quando);
      linha.append(std::string_view(" ["));
      linha.append(nivel);
      linha.append(std::string_view("] "));
      formatar(linha);
      linha.push_back('\n');
      bool acordar = false;
      {
        std::lock_guard trava(filaMutex_);
        if (encerrando_ || finsFila_.size() >= opcoes_.capacidade) return;
        fila_.append(linha.data(), linha.size());
        finsFila_.push_back(fila_.size());
        ++aceitas_;
        // One wake-up per batch: the lines that follow before the writer
        // runs ride along with this one.
        acordar = escritorDormindo_;
        escritorDormindo_ = false;
      }
      if (acordar) temLinha_.notify_one();
      return;
    }

    // Not started yet: standard error, in the usual "YYYY/MM/DD hh:mm:ss "
    // form of a process's diagnostic stream.
    fmt::memory_buffer mensagem;
    formatar(mensagem);
    const std::string_view texto(mensagem.data(), mensagem.size());
    std::string data = tempo::DataHora(tempo::Agora());
    std::replace(data.begin(),
                 data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, data.size())),
                 '-', '/');
    const std::string saida = fmt::format("{} [{}] {}\n", data, nivel, texto);
    std::fwrite(saida.data(), 1, saida.size(), stderr);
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
  // Swapped with the queue on every batch, so both keep their capacity and a
  // steady stream of lines allocates nothing.
  std::string bytes;
  std::vector<std::size_t> fins;
  bool pausar = false;
  for (;;) {
    {
      std::unique_lock trava(filaMutex_);
      // After a batch, lines that keep coming gather a moment so that a busy
      // service wakes the writer a bounded number of times a second. Fechar
      // and the destructor cut the pause short.
      if (pausar)
        temLinha_.wait_for(trava, kPausaEntreLotes, [&] { return parar_ || encerrando_; });
      while (!parar_ && finsFila_.empty()) {
        escritorDormindo_ = true;
        temLinha_.wait(trava);
      }
      escritorDormindo_ = false;
      if (parar_) return;
      bytes.swap(fila_);
      fins.swap(finsFila_);
    }
    {
      std::lock_guard trava(mutex_);
      gravar(bytes, fins);
    }
    const std::size_t n = fins.size();
    pausar = true;
    bytes.clear();
    fins.clear();
    {
      std::lock_guard trava(filaMutex_);
      tratadas_ += n;
    }
    linhaGravada_.notify_all();
  }
}

void Log::gravar(std::string_view bytes, const std::vector<std::size_t>& fins) {
  if (!arquivo_) return;
  // The size is asked once per batch (somebody may have truncated the file)
  // and followed line by line from there, so the rotation falls between the
  // same lines as if each line were written alone: a file exactly at the
  // limit still takes a line; the next one rotates.
  auto consultado = sistema_.Tamanho(*arquivo_);
  std::optional<std::uint64_t> tamanho;
  if (consultado) tamanho = *consultado;
  std::size_t pendente = 0;  // start of what is not written yet
  std::size_t inicio = 0;    // start of the current line
  for (const std::size_t fim : fins) {
    if (tamanho && *tamanho > opcoes_.tamanhoRotacao) {
      // A failed write is not retried.
      if (inicio > pendente)
        (void)sistema_.Escrever(*arquivo_, bytes.substr(pendente, inicio - pendente));
      pendente = inicio;
      rotacionar();
      // After a failed reopen there is no file.
      if (!arquivo_) return;
      consultado = sistema_.Tamanho(*arquivo_);
      tamanho.reset();
      if (consultado) tamanho = *consultado;
    }
    if (tamanho) *tamanho += fim - inicio;
    inicio = fim;
  }
  if (bytes.size() > pendente) (void)sistema_.Escrever(*arquivo_, bytes.substr(pendente));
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
