#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/sistema.hpp"
namespace zunaro::logger {
namespace {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed afterwards.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::random_device aleatorio;
    // Spaces and accents: the log folder of a user named João.
    caminho_ = fs::temp_directory_path() / fs::path(u8"logger_test João ação_");
    caminho_ += std::to_string(aleatorio()) + "_" + std::to_string(aleatorio());
    fs::create_directories(caminho_);
  }
  ~PastaTemporaria() {
    std::error_code ignorado;
    fs::remove_all(caminho_, ignorado);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const fs::path& Caminho() const { return caminho_; }

 private:
  fs::path caminho_;
};

std::string ler(const fs::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << entrada.rdbuf();
  return conteudo.str();
}

std::vector<std::string> linhas(const std::string& texto) {
  std::vector<std::string> resultado;
  std::istringstream entrada(texto);
  for (std::string linha; std::getline(entrada, linha);) resultado.push_back(linha);
  return resultado;
}

// The message part of a log line ("... [INFO] <mensagem>").
std::string mensagem(const std::string& linha) {
  const auto pos = linha.find("] ");
  return pos == std::string::npos ? linha : linha.substr(pos + 2);
}

std::vector<std::string> mensagens(const fs::path& arquivo) {
  std::vector<std::string> resultado;
  for (const auto& l : linhas(ler(arquivo))) resultado.push_back(mensagem(l));
  return resultado;
}

std::set<std::string> nomesNaPasta(const fs::path& pasta) {
  std::set<std::string> nomes;
  for (const auto& entrada : fs::directory_iterator(pasta)) {
    nomes.insert(entrada.path().filename().string());
  }
  return nomes;
}

// The real system, except that writes can be held at a gate so a test can
// stall the writer thread in the middle of a write.
class SistemaRetido final : public Sistema {
 public:
  void Reter() {
    std::lock_guard trava(mutex_);
    retido_ = true;
  }
  void Soltar() {
    {
      std::lock_guard trava(mutex_);
      retido_ = false;
    }
    mudou_.notify_all();
  }
  // True once the writer is waiting at the gate.
  bool EsperarEscritorRetido() {
    std::unique_lock trava(mutex_);
    return mudou_.wait_for(trava, 30s, [&] { return esperando_ > 0; });
  }

  Resultado<Descritor> Abrir(const fs::path& caminho) override {
    return SistemaDoSO().Abrir(caminho);
  }
  Resultado<std::uint64_t> Tamanho(Descritor arquivo) override {
    return SistemaDoSO().Tamanho(arquivo);
  }
  Status Escrever(Descritor arquivo, std::string_view bytes) override {
    {
      std::unique_lock trava(mutex_);
      ++esperando_;
      mudou_.notify_all();
      mudou_.wait(trava, [&] { return !retido_; });
      --esperando_;
    }
    return SistemaDoSO().Escrever(arquivo, bytes);
  }
  void Fechar(Descritor arquivo) override { SistemaDoSO().Fechar(arquivo); }
  Status Renomear(const fs::path& de, const fs::path& para) override {
    return SistemaDoSO().Renomear(de, para);
  }

 private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  bool retido_ = false;
  int esperando_ = 0;
};

Opcoes comLimite(std::uint64_t tamanhoRotacao) {
  Opcoes opcoes;
  opcoes.tamanhoRotacao = tamanhoRotacao;
  return opcoes;
}

TEST(Logger, FormatoDaLinhaComLFSimplesEArquivoSoDoDono) {
  PastaTemporaria pasta;
  Log log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  EXPECT_TRUE(log.Iniciado());
  log.Info("agente iniciando — porta={} pareado={} autostart={}", 47200, true, false);
  log.Warn("sincronização: {}", std::string("tentando de novo"));
  log.Error("falha: {}", "x");
  log.Fechar();

  const fs::path arquivo = pasta.Caminho() / "agente.log";
  const std::string texto = ler(arquivo);
  EXPECT_EQ(texto.find('\r'), std::string::npos);
  ASSERT_FALSE(texto.empty());
  EXPECT_EQ(texto.back(), '\n');
  const auto ls = linhas(texto);
  ASSERT_EQ(ls.size(), 3u);
  const std::string data = R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
  EXPECT_TRUE(std::regex_match(
      ls[0],
      std::regex(data +
                 R"(\[INFO\] agente iniciando — porta=47200 pareado=true autostart=false$)")))
      << ls[0];
  EXPECT_TRUE(
      std::regex_match(ls[1], std::regex(data + R"(\[WARN\] sincronização: tentando de novo$)")))
      << ls[1];
  EXPECT_TRUE(std::regex_match(ls[2], std::regex(data + R"(\[ERROR\] falha: x$)"))) << ls[2];
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(arquivo));
}

TEST(Logger, FormatoInvalidoEmTempoDeExecucaoNaoLancaEGravaOTexto) {
  PastaTemporaria pasta;
  Log log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  log.Info(fmt::runtime("aberto {"));
  log.Fechar();
  const auto ms = mensagens(pasta.Caminho() / "agente.log");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].rfind("aberto {", 0), 0u) << ms[0];
}

// A message from outside (a request's path, a backend's answer) must not
// start a line of its own nor hide what it holds: control bytes become
// escapes, every other byte is written as it came.
TEST(Logger, BytesDeControleDaMensagemViramEscapesEORestoFicaIntacto) {
  using namespace std::string_literals;
  struct Caso {
    const char* nome;
    std::string entrada;
    std::string esperado;
  } casos[] = {
      {"CR e LF forjando uma linha", "GET /x\r\n2026-01-01 00:00:00.000 [ERROR] forjada -> 0s",
       R"(GET /x\r\n2026-01-01 00:00:00.000 [ERROR] forjada -> 0s)"},
      {"só LF", "a\nb", R"(a\nb)"},
      {"tabulação", "a\tb", R"(a\tb)"},
      {"NUL", "a\0b"s, R"(a\x00b)"},
      {"ESC de cor de terminal", "\x1b[31mvermelho\x1b[0m", R"(\x1B[31mvermelho\x1B[0m)"},
      {"DEL", "x\x7fy", R"(x\x7Fy)"},
      {"vizinhos dos limites", "\x1f \x7e\x80", "\\x1F ~\x80"},
      {"só controles", "\r\n\t\x01", R"(\r\n\t\x01)"},
      {"UTF-8 válido", "João — ação ✓ 😀", "João — ação ✓ 😀"},
      {"UTF-8 inválido fica como veio", "a\x80\xff\xc3(\xed\xa0\x80z",
       "a\x80\xff\xc3(\xed\xa0\x80z"},
      {"barra invertida não muda", R"(C:\Users\ana\n)", R"(C:\Users\ana\n)"},
      // Past the first eight-byte blocks, at a block's first and last byte.
      {"controle no nono byte", "abcdefgh\x01ijk", R"(abcdefgh\x01ijk)"},
      {"controle no 16º byte", "abcdefghijklmno\n", R"(abcdefghijklmno\n)"},
      {"controle depois de blocos inteiros", "abcdefghijklmnopq\r", R"(abcdefghijklmnopq\r)"},
      {"DEL num bloco de bytes altos", "\xc3\xa7\xc3\xa3o\xc3\xa9\x7f\xc3\xa7",
       "\xc3\xa7\xc3\xa3o\xc3\xa9\\x7F\xc3\xa7"},
      {"nenhum controle em texto longo", std::string(100, 'z') + "ção",
       std::string(100, 'z') + "ção"},
  };
  PastaTemporaria pasta;
  Log log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  for (const auto& c : casos) log.Info("{}", c.entrada);
  // The format's own text goes through the same door.
  log.Warn("formato\tcom {}\n", "controle");
  log.Fechar();

  const auto ms = mensagens(pasta.Caminho() / "agente.log");
  ASSERT_EQ(ms.size(), std::size(casos) + 1);
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    SCOPED_TRACE(casos[i].nome);
    EXPECT_EQ(ms[i], casos[i].esperado);
  }
  EXPECT_EQ(ms.back(), R"(formato\tcom controle\n)");

  // Before Iniciar the line goes to standard error, escaped the same way.
  Log semArquivo;
  testing::internal::CaptureStderr();
  semArquivo.Error("caminho {}", "/x\r\n2026/01/01 00:00:00 [ERROR] forjada");
  const std::string erroPadrao = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      erroPadrao, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[ERROR\] caminho /x\\r\\n)"
                             R"(2026/01/01 00:00:00 \[ERROR\] forjada\n$)")))
      << erroPadrao;
}

// Every line is larger than the limit, so each line after the first rotates.
TEST(Logger, PrimeiraRotacaoSemArquivosAntigos) {
  PastaTemporaria pasta;
  Log log(comLimite(10));
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  log.Info("linha 1");
  log.Info("linha 2");
  log.Fechar();

  EXPECT_EQ(nomesNaPasta(pasta.Caminho()), (std::set<std::string>{"agente.log", "agente.log.1"}));
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log.1"), std::vector<std::string>{"linha 1"});
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"), std::vector<std::string>{"linha 2"});
  EXPECT_TRUE(apoio::SomenteDonoSeVerificavel(pasta.Caminho() / "agente.log"));
}

TEST(Logger, QuatroRotacoesDeixamQuatroArquivosESomemComOPrimeiro) {
  PastaTemporaria pasta;
  Log log(comLimite(10));
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  for (int i = 1; i <= 5; ++i) log.Info("linha {}", i);
  log.Fechar();

  EXPECT_EQ(nomesNaPasta(pasta.Caminho()),
            (std::set<std::string>{"agente.log", "agente.log.1", "agente.log.2", "agente.log.3"}));
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"), std::vector<std::string>{"linha 5"});
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log.1"), std::vector<std::string>{"linha 4"});
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log.2"), std::vector<std::string>{"linha 3"});
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log.3"), std::vector<std::string>{"linha 2"});
}

TEST(Logger, ArquivoExatamenteNoLimiteRecebeALinhaEGiraAntesDaSeguinte) {
  for (const std::uint64_t limite : {std::uint64_t{100}, kTamanhoRotacao}) {
    SCOPED_TRACE(limite);
    PastaTemporaria pasta;
    const fs::path arquivo = pasta.Caminho() / "agente.log";
    {
      std::ofstream saida(arquivo, std::ios::binary);
      saida << std::string(limite - 1, 'x') << '\n';
    }
    Log log(comLimite(limite));
    ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
    log.Info("no limite");
    log.Info("depois do limite");
    log.Fechar();

    const std::string antigo = ler(pasta.Caminho() / "agente.log.1");
    ASSERT_GT(antigo.size(), limite);
    EXPECT_EQ(mensagem(linhas(antigo.substr(limite)).at(0)), "no limite");
    EXPECT_EQ(mensagens(arquivo), std::vector<std::string>{"depois do limite"});
  }
}

// The writer is held on the first line while the rest queue up, so they
// reach it as one batch that has to be split by several rotations: every line
// lands once, in order, and each file ends where a line-by-line writer would
// have ended it. Each line is 40 bytes.
TEST(Logger, LoteComVariasRotacoesNaoPerdeNemReordenaLinhas) {
  struct Caso {
    std::uint64_t limite;
    std::size_t porArquivo;
  };
  for (const Caso caso : {Caso{100, 3}, Caso{79, 2}, Caso{80, 3}, Caso{39, 1}}) {
    SCOPED_TRACE(caso.limite);
    PastaTemporaria pasta;
    SistemaRetido sistema;
    Opcoes opcoes = comLimite(caso.limite);
    opcoes.sistema = &sistema;
    Log log(opcoes);
    ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
    sistema.Reter();
    const std::size_t total = 4 * caso.porArquivo;
    log.Info("linha {:02}", 0);
    ASSERT_TRUE(sistema.EsperarEscritorRetido());
    for (std::size_t i = 1; i < total; ++i) log.Info("linha {:02}", i);
    sistema.Soltar();
    log.Fechar();

    const std::vector<std::string> arquivos{"agente.log.3", "agente.log.2", "agente.log.1",
                                            "agente.log"};
    for (std::size_t a = 0; a < arquivos.size(); ++a) {
      SCOPED_TRACE(arquivos[a]);
      std::vector<std::string> esperadas;
      for (std::size_t i = a * caso.porArquivo; i < (a + 1) * caso.porArquivo; ++i) {
        esperadas.push_back(fmt::format("linha {:02}", i));
      }
      EXPECT_EQ(ler(pasta.Caminho() / arquivos[a]).size(), 40 * caso.porArquivo);
      EXPECT_EQ(mensagens(pasta.Caminho() / arquivos[a]), esperadas);
    }
  }
}

TEST(Logger, RajadaAcimaDaCapacidadeComEscritorRetidoGuardaAsPrimeiras) {
  for (const std::size_t capacidade : {std::size_t{5}, kCapacidadeFila}) {
    SCOPED_TRACE(capacidade);
    PastaTemporaria pasta;
    SistemaRetido sistema;
    Opcoes opcoes;
    opcoes.capacidade = capacidade;
    opcoes.sistema = &sistema;
    Log log(opcoes);
    ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
    sistema.Reter();
    log.Info("em escrita");
    ASSERT_TRUE(sistema.EsperarEscritorRetido());
    for (std::size_t i = 0; i < capacidade + 100; ++i) log.Info("rajada {}", i);
    sistema.Soltar();
    log.Fechar();

    std::vector<std::string> esperadas{"em escrita"};
    for (std::size_t i = 0; i < capacidade; ++i) esperadas.push_back(fmt::format("rajada {}", i));
    EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"), esperadas);
  }
}

TEST(Logger, SegundoIniciarMantemAPrimeiraPasta) {
  PastaTemporaria primeira, segunda;
  Log log;
  ASSERT_TRUE(log.Iniciar(primeira.Caminho()));
  ASSERT_TRUE(log.Iniciar(segunda.Caminho()));
  log.Info("onde estou");
  log.Fechar();
  EXPECT_EQ(mensagens(primeira.Caminho() / "agente.log"), std::vector<std::string>{"onde estou"});
  EXPECT_TRUE(nomesNaPasta(segunda.Caminho()).empty());
}

// Fechar is called while the writer is stuck on the first of four lines: all
// four reach the file, lines written once Fechar has begun reach no file, and
// the log stays started.
TEST(Logger, FecharGravaAsLinhasJaEnfileiradasEPerdeAsPosteriores) {
  PastaTemporaria pasta;
  SistemaRetido sistema;
  Log* proprio = nullptr;
  Opcoes opcoes;
  opcoes.sistema = &sistema;
  opcoes.aoComecarFechar = [&] {
    proprio->Info("durante Fechar");
    sistema.Soltar();
  };
  Log log(opcoes);
  proprio = &log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  sistema.Reter();
  log.Info("linha 0");
  ASSERT_TRUE(sistema.EsperarEscritorRetido());
  log.Info("linha 1");
  log.Info("linha 2");
  log.Info("agente encerrado");
  log.Fechar();
  log.Info("depois de Fechar");
  EXPECT_TRUE(log.Iniciado());

  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"),
            (std::vector<std::string>{"linha 0", "linha 1", "linha 2", "agente encerrado"}));
  EXPECT_EQ(nomesNaPasta(pasta.Caminho()), std::set<std::string>{"agente.log"});
}

TEST(Logger, LinhaDepoisDeFecharNaoApareceEmNenhumArquivo) {
  PastaTemporaria pasta;
  {
    Log log(comLimite(10));
    ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
    log.Info("antes");
    log.Fechar();
    log.Info("depois");
    log.Fechar();  // a second call is harmless
  }                // the writer has ended here, so nothing is still on its way
  EXPECT_EQ(nomesNaPasta(pasta.Caminho()), std::set<std::string>{"agente.log"});
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"), std::vector<std::string>{"antes"});
}

TEST(Logger, IniciarEmPastaInabrivelFalhaEContinuaNoErroPadrao) {
  PastaTemporaria pasta;
  const fs::path arquivoComum = pasta.Caminho() / "arquivo";
  std::ofstream(arquivoComum) << "x";

  Log log;
  auto r = log.Iniciar(arquivoComum / "sub");
  ASSERT_FALSE(r);
  // Windows cannot tell a file in the way from a missing folder.
  EXPECT_TRUE(r.error().E(std::errc::not_a_directory) ||
              r.error().E(std::errc::no_such_file_or_directory))
      << r.error().Mensagem();
  EXPECT_NE(r.error().Mensagem().find("agente.log"), std::string::npos) << r.error().Mensagem();
  EXPECT_FALSE(log.Iniciado());

  testing::internal::CaptureStderr();
  log.Warn("sem arquivo {}", 1);
  const std::string erroPadrao = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      erroPadrao, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[WARN\] sem arquivo 1\n$)")))
      << erroPadrao;

  // The failure left the log unstarted, so a later start still works.
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  log.Info("agora sim");
  log.Fechar();
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"), std::vector<std::string>{"agora sim"});
}

TEST(Logger, VariasThreadsLinhasInteirasESemPerdaAbaixoDaCapacidade) {
  PastaTemporaria pasta;
  Log log;
  ASSERT_TRUE(log.Iniciar(pasta.Caminho()));
  constexpr int kThreads = 4;
  constexpr int kPorThread = 100;  // all fit in the queue even if the writer never ran
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kPorThread; ++i) log.Info("thread {} linha {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  log.Fechar();

  const auto ms = mensagens(pasta.Caminho() / "agente.log");
  ASSERT_EQ(ms.size(), std::size_t{kThreads * kPorThread});
  // Each thread's lines keep their order.
  std::vector<int> proxima(kThreads, 0);
  for (const auto& m : ms) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(m.c_str(), "thread %d linha %d", &t, &i), 2) << m;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, proxima[t]++);
  }
}

// Process-wide log: usable during static initialisation of another unit.
struct UsaNaInicializacao {
  UsaNaInicializacao() {
    testing::internal::CaptureStderr();
    logger::Info("inicialização estática {}", 1);
    saida = testing::internal::GetCapturedStderr();
  }
  std::string saida;
};
UsaNaInicializacao usaNaInicializacao;

// A destructor that logs while the process ends runs after the ending
// thread's own thread_local objects are gone; the line's timestamp must not
// depend on one of them (ASan reports the use of a destroyed one).
TEST(LoggerFim, LinhaDeUmDestrutorEstaticoDepoisDosObjetosDaThread) {
#ifdef _WIN32
  GTEST_SKIP() << "o teste de saída relança o executável, o que o Wine não faz igual";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PastaTemporaria pasta;
  EXPECT_EXIT(
      {
        static Log* const log = new Log();
        if (!log->Iniciar(pasta.Caminho())) std::_Exit(2);
        log->Info("primeira linha desta thread");
        struct NoFim {
          ~NoFim() { log->Info("linha do fim"); }
        };
        static NoFim noFim;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
#endif
}

TEST(Logger, LogDoProcessoAntesEDepoisDeIniciar) {
  static bool jaRodou = false;  // the process's log starts and closes once
  if (jaRodou) GTEST_SKIP() << "o log do processo já foi iniciado e fechado";
  jaRodou = true;
  EXPECT_NE(usaNaInicializacao.saida.find("[INFO] inicialização estática 1\n"), std::string::npos)
      << usaNaInicializacao.saida;

  PastaTemporaria pasta;
  ASSERT_TRUE(logger::Iniciar(pasta.Caminho()));
  logger::Info("porta={} pareado={}", 47200, true);
  logger::Warn("aviso");
  logger::Error("erro {}", std::string_view("x"));
  logger::Info("agente encerrado");
  logger::Fechar();
  EXPECT_EQ(mensagens(pasta.Caminho() / "agente.log"),
            (std::vector<std::string>{"porta=47200 pareado=true", "aviso", "erro x",
                                      "agente encerrado"}));
}

}  // namespace
}  // namespace zunaro::logger
