// Dropping the loaded modules' code from the resident set must leave the
// process running exactly as before: the code that runs next, in the
// executable and in the libraries (the C and C++ runtimes, OpenSSL), comes
// back unchanged from the files.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "memoria/memoria.hpp"
#include "memoria_medida.hpp"

namespace {

using namespace zunaro;

std::string sha256(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
  return hex;
}

std::vector<int> ordenados() {
  std::vector<int> v;
  for (int i = 0; i < 1000; ++i) v.push_back((i * 7919) % 1000);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Memoria, CodigoSoltoVoltaIgualAoSerUsado) {
  const std::string antes = sha256("terminal de ponto");
  const auto ordemAntes = ordenados();
  teste::TocarCodigo();
  const auto residenteAntes = teste::CodigoResidenteKb();

  memoria::SoltarCodigo();
  const auto residenteDepois = teste::CodigoResidenteKb();

  EXPECT_EQ(sha256("terminal de ponto"), antes);
  EXPECT_EQ(ordenados(), ordemAntes);
  if (!residenteAntes || !residenteDepois) GTEST_SKIP() << "resident code not measurable here";
  // What runs between the two readings comes back; the rest stays out.
  EXPECT_LT(*residenteDepois, *residenteAntes / 2)
      << "before " << *residenteAntes << " kB, after " << *residenteDepois << " kB";
}

TEST(Memoria, SoltarAposInicioSoltaNaHora) {
  teste::TocarCodigo();
  const auto residenteAntes = teste::CodigoResidenteKb();
  if (!residenteAntes) GTEST_SKIP() << "resident code not measurable here";
  memoria::SoltarAposInicio soltar(std::chrono::milliseconds(100));
  bool soltou = false;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!soltou && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    soltou = teste::CodigoResidenteKb().value_or(*residenteAntes) < *residenteAntes / 2;
  }
  EXPECT_TRUE(soltou);
}

// Destroyed before its time, it neither drops anything nor keeps the caller.
TEST(Memoria, SoltarAposInicioDestruidoAntesNaoFazNada) {
  teste::TocarCodigo();
  const auto residenteAntes = teste::CodigoResidenteKb();
  const auto t0 = std::chrono::steady_clock::now();
  { memoria::SoltarAposInicio soltar(std::chrono::hours(1)); }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  const auto residenteDepois = teste::CodigoResidenteKb();
  if (!residenteAntes || !residenteDepois) GTEST_SKIP() << "resident code not measurable here";
  EXPECT_GE(*residenteDepois, *residenteAntes * 3 / 4);
}

}  // namespace
