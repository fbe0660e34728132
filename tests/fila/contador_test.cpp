// The pending count kept in memory: real files, the real folder watch, and a
// watch of the test's own where the system's cannot be made to misbehave
// (lost events, an overflow).

#include "fila/contador.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fila/fila.hpp"
#include "fila/protetor_teste.hpp"
#include "tempo/tempo.hpp"

namespace zunaro::fila {
namespace {

using namespace std::chrono;

template <class F>
bool Aguardar(F&& condicao, milliseconds limite = seconds(30)) {
  const auto fim = steady_clock::now() + limite;
  while (steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return condicao();
}

void Escrever(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A watch whose events the test hands in.
class VigiaDoTeste final : public Vigia {
 public:
  Resultado<std::vector<Evento>> Aguardar() override {
    std::unique_lock t(m_);
    cv_.wait(t, [&] { return interrompido_ || fim_ || !eventos_.empty(); });
    if (interrompido_) return std::vector<Evento>{};
    if (eventos_.empty() && fim_) return Falha("vigia encerrada");
    std::vector<Evento> lote(eventos_.begin(), eventos_.end());
    eventos_.clear();
    return lote;
  }
  void Interromper() override {
    std::lock_guard t(m_);
    interrompido_ = true;
    cv_.notify_all();
  }
  void Entregar(Evento e) {
    std::lock_guard t(m_);
    eventos_.push_back(std::move(e));
    cv_.notify_all();
  }
  void Encerrar() {
    std::lock_guard t(m_);
    fim_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Evento> eventos_;
  bool interrompido_ = false;
  bool fim_ = false;
};

// The watch factory of the tests: hands the counter a test watch and keeps
// where it is, for the test to deliver events through.
Contador::NovaVigia ComVigiaDoTeste(std::shared_ptr<VigiaDoTeste*> onde) {
  return [onde](const fs::path&) -> Resultado<std::unique_ptr<Vigia>> {
    auto v = std::make_unique<VigiaDoTeste>();
    *onde = v.get();
    return std::unique_ptr<Vigia>(std::move(v));
  };
}

class ContadorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("contador_test_" + std::to_string(std::random_device{}()) +
                                        "_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Contador::LocalizarFila Local() {
    return [d = dir_]() -> Resultado<fs::path> { return d; };
  }
  Item Enfileirar(int segundos) {
    tempo::Instante t = tempo::Agora();
    t.utc += seconds(segundos);
    auto r = fila::Enfileirar(dir_, *p_, "123", "9", t);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Item{});
  }
  std::int64_t Valor(Contador& c) { return c.Contar().value_or(-1); }

  const std::shared_ptr<const protecao::Protetor> p_ = std::make_shared<teste::ProtetorDeTeste>();
  fs::path dir_;
};

// The system's watch: the first reading counts readable items only, and
// files made, spoiled or removed by hand are seen without a new reading.
TEST_F(ContadorTest, VigiaDoSistemaSegueAPastaFeitaAMao) {
  Enfileirar(0);
  const Item segundo = Enfileirar(1);
  Escrever(dir_ / "x.json", "não é json");
  fs::create_directories(dir_ / "pasta.json");
  Contador c(Local(), p_);
  c.Iniciar();
  ASSERT_TRUE(Aguardar([&] { return c.Pronto(); }));
  EXPECT_EQ(c.EmMemoria(), 2);

  // A copy made by hand, written after its name appeared: counted once
  // complete.
  fs::copy_file(caminho(dir_, segundo.ID), dir_ / "copia.json");
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 3; }));
  // The garbage file repaired by hand.
  fs::copy_file(caminho(dir_, segundo.ID), dir_ / "x.json", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 4; }));
  // Spoiled again, then removed, renamed away, and names that are no item.
  Escrever(dir_ / "x.json", "{");
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 3; }));
  fs::remove(dir_ / "copia.json");
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 2; }));
  fs::rename(caminho(dir_, segundo.ID), dir_ / "guardado.json.bak");
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 1; }));
  Escrever(dir_ / "y.JSON", "{}");
  fs::create_directories(dir_ / kPastaEntregues);
  fs::copy_file(dir_ / "guardado.json.bak", dir_ / kPastaEntregues / "z.json");
  // Proof that those went by: a later change is seen, and they were not.
  Enfileirar(5);
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 2; }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(c.EmMemoria(), 2);
  EXPECT_EQ(Valor(c), Contar(dir_, *p_));
}

// The queue's own writes and removals count at once, before any event.
TEST_F(ContadorTest, EscritasERemocoesDaFilaContamNaHora) {
  auto vigia = std::make_shared<VigiaDoTeste*>(nullptr);
  Contador c(Local(), p_, ComVigiaDoTeste(vigia));
  c.Iniciar();
  ASSERT_TRUE(Aguardar([&] { return c.Pronto(); }));
  const Item item = Enfileirar(0);
  c.Adicionado(item.ID);
  EXPECT_EQ(c.EmMemoria(), 1);
  ASSERT_TRUE(MoverEntregue(dir_, item.ID));
  c.Removido(item.ID);
  EXPECT_EQ(c.EmMemoria(), 0);
  // A late event of the write finds the file gone and changes nothing.
  (*vigia)->Entregar({Vigia::Evento::Tipo::Criado, item.ID + ".json"});
  const Item outro = Enfileirar(1);
  (*vigia)->Entregar({Vigia::Evento::Tipo::Criado, outro.ID + ".json"});
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 1; }));
}

// A watch that lost events says so; the folder is read again, and a file it
// never reported is counted.
TEST_F(ContadorTest, TransbordoReleAPasta) {
  auto vigia = std::make_shared<VigiaDoTeste*>(nullptr);
  Contador c(Local(), p_, ComVigiaDoTeste(vigia));
  c.Iniciar();
  ASSERT_TRUE(Aguardar([&] { return c.Pronto(); }));
  EXPECT_EQ(c.EmMemoria(), 0);
  Enfileirar(0);
  Enfileirar(1);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(c.EmMemoria(), 0) << "nothing reported yet";
  (*vigia)->Entregar({Vigia::Evento::Tipo::Transbordou, {}});
  EXPECT_TRUE(Aguardar([&] { return c.EmMemoria() == 2; }));
}

// Without a watch (none on this platform, or it ended with its folder) every
// count reads the folder, and a new watch is tried later.
TEST_F(ContadorTest, SemVigiaLeAPastaACadaVez) {
  std::atomic<int> tentativas{0};
  {
    Contador c(Local(), p_, [&](const fs::path&) -> Resultado<std::unique_ptr<Vigia>> {
      ++tentativas;
      return Falha("sem vigia");
    });
    EXPECT_EQ(Valor(c), 0);
    Enfileirar(0);
    EXPECT_EQ(Valor(c), 1);
    EXPECT_FALSE(c.Pronto());
    EXPECT_EQ(tentativas.load(), 1) << "tried again only after a while";
  }

  auto vigia = std::make_shared<VigiaDoTeste*>(nullptr);
  Contador c(Local(), p_, ComVigiaDoTeste(vigia));
  c.Iniciar();
  ASSERT_TRUE(Aguardar([&] { return c.Pronto(); }));
  (*vigia)->Encerrar();
  ASSERT_TRUE(Aguardar([&] { return !c.Pronto(); }));
  Enfileirar(1);
  EXPECT_EQ(Valor(c), 2);
  // A folder that cannot be had is an error, as it was.
  Contador semPasta([]() -> Resultado<fs::path> { return Falha("sem pasta"); }, p_);
  EXPECT_FALSE(semPasta.Contar().has_value());
}

// The system's watch ends with its folder; Parar joins the thread, and
// counts read the folder from then on.
TEST_F(ContadorTest, PastaRemovidaEParar) {
  Contador c(Local(), p_);
  c.Iniciar();
  ASSERT_TRUE(Aguardar([&] { return c.Pronto(); }));
  fs::remove_all(dir_);
  ASSERT_TRUE(Aguardar([&] { return !c.Pronto(); }));
  EXPECT_EQ(Valor(c), 0);
  fs::create_directories(dir_);
  Enfileirar(0);
  c.Parar();
  EXPECT_FALSE(c.Pronto());
  EXPECT_EQ(Valor(c), 1);
  c.Parar();
}

}  // namespace
}  // namespace zunaro::fila
