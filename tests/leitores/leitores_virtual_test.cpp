// Detection and the generic capture against the real libfprint, with its
// virtual image reader: the driver listens on the UNIX socket named by
// FP_VIRTUAL_IMAGE while the reader is open, and takes an image as two native
// 32-bit integers (width, height) followed by width*height grey bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "leitores/leitores.hpp"

namespace zunaro::leitores {
namespace {

using namespace std::chrono_literals;
using contexto::Contexto;
namespace fs = std::filesystem;

class LeitorVirtual : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("zunaro-fprint-" + std::to_string(::getpid()));
    fs::create_directories(pasta_);
    socket_ = (pasta_ / "leitor.sock").string();
    // Read by libfprint when it first enumerates, i.e. on this process's
    // first use of the library.
    ::setenv("FP_VIRTUAL_IMAGE", socket_.c_str(), 1);
    if (!BibliotecaDoSistema()->Carregar()) GTEST_SKIP() << "libfprint não instalada";
  }
  void TearDown() override {
    parar_ = true;
    if (alimentador_.joinable()) alimentador_.join();
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }

  // Until stopped: connects to the reader's socket whenever it listens and
  // offers a synthetic fingerprint (concentric ridges) every 200 ms, so the
  // image also arrives if the first one came before the reader waited for it.
  void Alimentar(std::int32_t largura, std::int32_t altura) {
    alimentador_ = std::thread([this, largura, altura] {
      // A whorl of ridges about 9 pixels apart whose phase wobbles with the
      // angle, so ridges split and end as on a finger and the library finds
      // minutiae in it.
      std::vector<unsigned char> pixels(static_cast<std::size_t>(largura * altura));
      for (std::int32_t y = 0; y < altura; ++y) {
        for (std::int32_t x = 0; x < largura; ++x) {
          double dx = x - largura / 2.0, dy = y - altura / 2.0;
          double r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
          double v = std::sin(r * 2 * M_PI / 9.0 + 2.5 * std::sin(3 * a) + 0.02 * x);
          pixels[static_cast<std::size_t>(y * largura + x)] =
              static_cast<unsigned char>(128 + 100 * v);
        }
      }
      auto limite = std::chrono::steady_clock::now() + 60s;
      while (!parar_ && std::chrono::steady_clock::now() < limite) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un end{};
        end.sun_family = AF_UNIX;
        std::strncpy(end.sun_path, socket_.c_str(), sizeof(end.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof(end)) != 0) {
          ::close(fd);
          std::this_thread::sleep_for(50ms);
          continue;
        }
        while (!parar_) {
          std::int32_t cab[2] = {largura, altura};
          if (::send(fd, cab, sizeof(cab), MSG_NOSIGNAL) != sizeof(cab)) break;
          if (::send(fd, pixels.data(), pixels.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(pixels.size())) {
            break;
          }
          enviadas_++;
          std::this_thread::sleep_for(200ms);
        }
        ::close(fd);
      }
    });
  }

  fs::path pasta_;
  std::string socket_;
  std::thread alimentador_;
  std::atomic<bool> parar_{false};
  std::atomic<int> enviadas_{0};
};

TEST_F(LeitorVirtual, DetectaOLeitorVirtual) {
  auto r = DetectarDispositivosBiometricos(BibliotecaDoSistema(), nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_FALSE((*r)[0].NomeAmigavel.empty());
  EXPECT_EQ((*r)[0].Fabricante, "virtual_image");
  EXPECT_THAT((*r)[0].InstanceID, ::testing::StartsWith("virtual_image:"));
  EXPECT_EQ((*r)[0].Status, "disponível");
}

TEST_F(LeitorVirtual, CapturaUmaImagemEFechaOLeitor) {
  Alimentar(256, 288);
  auto r = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), Contexto::ComPrazo(nullptr, 60s));
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->Unidade, 0u);
  EXPECT_EQ(r->Tamanho, 256 * 288);
  // Closed again: a second test opens it anew.
  auto d = DetectarDispositivosBiometricos(BibliotecaDoSistema(), nullptr);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].Status, "disponível");
  auto r2 = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), Contexto::ComPrazo(nullptr, 60s));
  ASSERT_TRUE(r2) << r2.error().Mensagem();
}

TEST_F(LeitorVirtual, SemDedoEsgotaOPrazoELiberaOLeitor) {
  auto r = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), Contexto::ComPrazo(nullptr, 1s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tempo esgotado esperando o dedo no leitor");
  // The cancelled capture closes the reader on its own thread; then a new
  // test succeeds.
  Alimentar(240, 240);
  auto limite = std::chrono::steady_clock::now() + 60s;
  Resultado<AmostraGenerica> r2 = Falha("não tentou");
  while (std::chrono::steady_clock::now() < limite) {
    r2 = TestarCapturaGenericaWinBio(BibliotecaDoSistema(), Contexto::ComPrazo(nullptr, 30s));
    if (r2) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(r2) << r2.error().Mensagem();
  EXPECT_EQ(r2->Tamanho, 240 * 240);
}

}  // namespace
}  // namespace zunaro::leitores
