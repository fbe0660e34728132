// The reader algorithms against a fake library: what reaches the user, the
// deadline and cancellation, and the reader being released exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "leitores/leitores.hpp"
#include "leitores/textos.hpp"

namespace zunaro::leitores {
namespace {

using namespace std::chrono_literals;
using contexto::Contexto;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs detection and the generic capture against a scripted library and checks the user's
// messages, the order of the library calls and how waiting ends. A test sets the fake's fields,
// the algorithm calls it, possibly from another thread, and the recorded calls are read back
// through Chamadas. Blocked opens and captures wait on a CancelamentoFalso: Cancelar raises a flag
// under the mutex and wakes the waiter, and since the wait tests that flag, a cancellation that
// comes first is not lost. The last test uses a real loader with a missing file instead.
class CancelamentoFalso : public Cancelamento {
 public:
  void Cancelar() override {
    std::lock_guard t(m);
    cancelado = true;
    cv.notify_all();
  }
  void AguardarCancelamento() {
    std::unique_lock t(m);
    cv.wait(t, [this] { return cancelado; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool cancelado = false;
};

// A library whose every call is scripted. "Bloquear" makes the call wait
// until its Cancelamento is cancelled, as a reader waiting for a finger does.
class BibliotecaFalsa : public Biblioteca {
 public:
  std::optional<std::string> erroCarregar;
  Resultado<std::vector<Leitor>> lista = std::vector<Leitor>{};
  bool listarTrava = false;  // Listar waits until Soltar()
  std::optional<FalhaLeitor> falhaAbrir;
  bool abrirBloqueia = false;
  std::optional<FalhaLeitor> falhaCapturar;
  bool capturarBloqueia = false;
  Imagem imagem{32, 16, 512};

  Status Carregar() override {
    if (erroCarregar) return Falha(Erro(*erroCarregar));
    return {};
  }
  // The wait gives up m_ while it sleeps, so Soltar and the recording of other calls can go on.
  // Unlike Abrir and Capturar it gets no Cancelamento, so an abandoned query stays here until
  // Soltar and the caller must stop waiting by its own means.
  Resultado<std::vector<Leitor>> Listar() override {
    std::unique_lock t(m_);
    cv_.wait(t, [this] { return !listarTrava; });
    return lista;
  }
  std::shared_ptr<Cancelamento> NovoCancelamento() override {
    return std::make_shared<CancelamentoFalso>();
  }
  // Recorded before it blocks or fails, so a test can wait for a pending open with Chamadas(1).
  // The downcast relies on c having been made by NovoCancelamento; with another implementation it
  // would be undefined behaviour.
  std::expected<void, FalhaLeitor> Abrir(const Leitor& l, Cancelamento& c) override {
    registrar("abrir " + l.nome);
    if (abrirBloqueia) {
      static_cast<CancelamentoFalso&>(c).AguardarCancelamento();
      return std::unexpected(FalhaLeitor{FalhaLeitor::Tipo::Cancelada, "cancelado"});
    }
    if (falhaAbrir) return std::unexpected(*falhaAbrir);
    return {};
  }
  std::expected<Imagem, FalhaLeitor> Capturar(const Leitor& l, Cancelamento& c) override {
    registrar("capturar " + l.nome);
    if (capturarBloqueia) {
      static_cast<CancelamentoFalso&>(c).AguardarCancelamento();
      return std::unexpected(FalhaLeitor{FalhaLeitor::Tipo::Cancelada, "cancelado"});
    }
    if (falhaCapturar) return std::unexpected(*falhaCapturar);
    return imagem;
  }
  void Fechar(const Leitor& l) override { registrar("fechar " + l.nome); }

  void Soltar() {
    std::lock_guard t(m_);
    listarTrava = false;
    cv_.notify_all();
  }
  // Waits (generously) until `n` calls were recorded; returns them.
  std::vector<std::string> Chamadas(std::size_t n = 0) {
    // With n = 0 the predicate holds at once and this is a plain snapshot. If fewer than n calls
    // arrive in 30 s it returns what there is, so the caller's comparison fails instead of the
    // test hanging.
    std::unique_lock t(m_);
    cv_.wait_for(t, 30s, [&] { return chamadas_.size() >= n; });
    return chamadas_;
  }

 private:
  void registrar(std::string s) {
    std::lock_guard t(m_);
    chamadas_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> chamadas_;
};

// The index gives the other identifiers: leitor(0, ...) has driver drv0 and device id0, which
// detection joins as drv0:id0.
Leitor leitor(std::size_t indice, std::string nome, bool captura) {
  Leitor l;
  l.indice = indice;
  l.nome = std::move(nome);
  l.driver = "drv" + std::to_string(indice);
  l.idDispositivo = "id" + std::to_string(indice);
  l.captura = captura;
  return l;
}

TEST(Deteccao, ListaNaOrdemDaBiblioteca) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  auto aberto = leitor(1, "<b>Leitor</b>", true);
  aberto.aberto = true;
  bib->lista = std::vector<Leitor>{leitor(0, "Primeiro", false), aberto};
  auto r = DetectarDispositivosBiometricos(bib, nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].NomeAmigavel, "Primeiro");
  EXPECT_EQ((*r)[0].Fabricante, "drv0");
  EXPECT_EQ((*r)[0].InstanceID, "drv0:id0");
  EXPECT_EQ((*r)[0].Status, textos::kStatusDisponivel);
  EXPECT_EQ((*r)[1].NomeAmigavel, "<b>Leitor</b>");
  EXPECT_EQ((*r)[1].Status, textos::kStatusEmUso);
}

// The two stages fail in different forms: a load failure gets a prefix for the user and keeps a
// cause, while an enumeration failure passes through word for word.
TEST(Deteccao, ErrosDaBiblioteca) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->erroCarregar = "libfprint-2.so.2: cannot open shared object file";
  auto r = DetectarDispositivosBiometricos(bib, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(),
            "libfprint não encontrada neste sistema: libfprint-2.so.2: cannot open shared object "
            "file");
  ASSERT_NE(r.error().Causa(), nullptr);

  // Without this reset the load would fail again and the list's error would not be reached.
  bib->erroCarregar.reset();
  bib->lista = Falha("falha ao enumerar");
  r = DetectarDispositivosBiometricos(bib, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "falha ao enumerar");
}

TEST(Deteccao, ConsultaTravadaDesisteNoPrazo) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->listarTrava = true;
  auto inicio = std::chrono::steady_clock::now();
  auto r = DetectarDispositivosBiometricos(bib, nullptr, 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), textos::kTempoEsgotadoDeteccao);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 20s);

  // The request's own end counts too.
  auto pai = Contexto::Novo();
  // The join ends before the next call, so that query starts under a parent already cancelled.
  // listarTrava is still set, so waiting for the answer would last until the 60 s deadline.
  std::thread([pai] {
    std::this_thread::sleep_for(50ms);
    pai->Cancelar();
  }).join();
  r = DetectarDispositivosBiometricos(bib, pai, 60s);
  ASSERT_FALSE(r);
  bib->Soltar();  // the abandoned queries end; their answers are dropped
}

// Reader 0 is skipped for lack of capture, and B stays closed because A comes first. Unidade is 1,
// A's own indice. Chamadas(3) waits for the close to be recorded instead of assuming that it
// precedes the return.
TEST(CapturaGenerica, SucessoUsaOPrimeiroLeitorComCapturaEFechaUmaVez) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<Leitor>{leitor(0, "sem-captura", false), leitor(1, "A", true),
                                   leitor(2, "B", true)};
  auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(nullptr, 30s));
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->Unidade, 1u);
  EXPECT_EQ(r->Tamanho, 512);
  EXPECT_EQ(bib->Chamadas(3), (std::vector<std::string>{"abrir A", "capturar A", "fechar A"}));
}

// An empty optional lets that step succeed. The length of chamadas is also the number of calls the
// test waits for.
struct CasoDeFalha {
  const char* nome;
  std::vector<Leitor> lista;
  std::optional<FalhaLeitor> falhaAbrir;
  std::optional<FalhaLeitor> falhaCapturar;
  std::string mensagem;
  std::vector<std::string> chamadas;
};

TEST(CapturaGenerica, FalhasViramOsTextosDoUsuario) {
  const FalhaLeitor ocupado{FalhaLeitor::Tipo::Geral, "fp - device - error - quark 4: busy"};
  const FalhaLeitor negado{FalhaLeitor::Tipo::PermissaoNegada, "g-io-error-quark 14: denied"};
  const FalhaLeitor curto{FalhaLeitor::Tipo::Geral, "fp-device-retry-quark 1: too short"};
  // A failed open leaves nothing to release, so no close follows it; a failed capture is followed
  // by one. A general failure puts the library's text in parentheses inside the message, while a
  // denied permission replaces the whole message in either step.
  const std::vector<CasoDeFalha> casos = {
      {"nenhum leitor",
       {},
       {},
       {},
       "fp_device_open falhou (nenhum leitor com captura de imagem) — nenhum leitor de digital "
       "compatível foi encontrado, ou já está em uso por outro programa",
       {}},
      {"só leitores sem captura",
       {leitor(0, "A", false)},
       {},
       {},
       "fp_device_open falhou (nenhum leitor com captura de imagem) — nenhum leitor de digital "
       "compatível foi encontrado, ou já está em uso por outro programa",
       {}},
      {"abrir falha",
       {leitor(0, "A", true)},
       ocupado,
       {},
       "fp_device_open falhou (fp - device - error - quark 4: busy) — nenhum leitor de digital "
       "compatível foi encontrado, ou já está em uso por outro programa",
       {"abrir A"}},
      {"abrir sem permissão",
       {leitor(0, "A", true)},
       negado,
       {},
       std::string(textos::kPermissaoNegada),
       {"abrir A"}},
      {"captura falha",
       {leitor(0, "A", true)},
       {},
       curto,
       "fp_device_capture falhou (fp-device-retry-quark 1: too short) — reposicione o dedo e tente "
       "novamente",
       {"abrir A", "capturar A", "fechar A"}},
      {"captura sem permissão",
       {leitor(0, "A", true)},
       {},
       negado,
       std::string(textos::kPermissaoNegada),
       {"abrir A", "capturar A", "fechar A"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto bib = std::make_shared<BibliotecaFalsa>();
    bib->lista = c.lista;
    bib->falhaAbrir = c.falhaAbrir;
    bib->falhaCapturar = c.falhaCapturar;
    auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(nullptr, 30s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Mensagem(), c.mensagem);
    EXPECT_EQ(bib->Chamadas(c.chamadas.size()), c.chamadas);
  }
}

// The list holds a usable reader, so the empty record comes from the failed load and not from
// having nothing to open.
TEST(CapturaGenerica, BibliotecaAusenteNaoAbreNada) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->erroCarregar = "libfprint-2.so.2: cannot open shared object file: No such file or directory";
  bib->lista = std::vector<Leitor>{leitor(0, "A", true)};
  auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(nullptr, 30s));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(), StartsWith("libfprint não encontrada neste sistema: "));
  EXPECT_THAT(r.error().Mensagem(), HasSubstr("No such file"));
  EXPECT_TRUE(bib->Chamadas().empty());
}

// The blocked capture returns only after Cancelar, and its close is recorded after that. The user
// gets the timeout text, not the word cancelado that the capture returned.
TEST(CapturaGenerica, PrazoEsgotadoCancelaEFechaUmaVez) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<Leitor>{leitor(0, "A", true)};
  bib->capturarBloqueia = true;
  auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(nullptr, 200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
  // The capture's thread was cancelled and released the reader, once.
  EXPECT_EQ(bib->Chamadas(3), (std::vector<std::string>{"abrir A", "capturar A", "fechar A"}));
  // Leaves time for a second close to show up; the wait for three calls above would return before
  // it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bib->Chamadas().size(), 3u);
}

// The open records itself and blocks; the client thread sees the record and cancels the request,
// whose end reaches the context derived from it. With the deadline 60 s away, the cancellation is
// what ends the call, and it gives the same text as a deadline.
TEST(CapturaGenerica, ClienteQueSaiCancelaAteAAbertura) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<Leitor>{leitor(0, "A", true)};
  bib->abrirBloqueia = true;
  auto pedido = Contexto::Novo();
  std::thread cliente([pedido, bib] {
    bib->Chamadas(1);  // the open is pending
    pedido->Cancelar();
  });
  auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(pedido, 60s));
  // Joined before the assertions because a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable calls std::terminate.
  cliente.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
  // Never opened, so never closed.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bib->Chamadas(), (std::vector<std::string>{"abrir A"}));
}

TEST(CapturaGenerica, ContextoJaTerminadoNaoEsperaOLeitor) {
  auto bib = std::make_shared<BibliotecaFalsa>();
  bib->lista = std::vector<Leitor>{leitor(0, "A", true)};
  bib->capturarBloqueia = true;
  auto ctx = Contexto::Novo();
  ctx->Cancelar();
  auto r = TestarCapturaGenericaWinBio(bib, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
}

// BibliotecaDoArquivo does not report the missing file itself: the error comes out of the
// algorithm called next, with the file name right after the fixed prefix.
TEST(BibliotecaReal, ArquivoAusenteDizQueFaltaALibfprint) {
  auto bib = BibliotecaDoArquivo("libzunaro-inexistente.so.9");
  auto r = TestarCapturaGenericaWinBio(bib, Contexto::ComPrazo(nullptr, 10s));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(),
              StartsWith("libfprint não encontrada neste sistema: libzunaro-inexistente.so.9"));
  auto d = DetectarDispositivosBiometricos(bib, nullptr);
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Mensagem(), StartsWith("libfprint não encontrada neste sistema: "));
}

}  // namespace
}  // namespace zunaro::leitores
