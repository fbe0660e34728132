// Linux's own calendar test: TZ set inside the process, POSIX zone rules.
#include "tlsutil/tlsutil.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace zunaro::tlsutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detalhe::Instante;
using std::chrono::sys_days;
using std::chrono::year;

// Reads the end of validity from the certificate's own DER bytes, so the test checks what was
// really signed.
Instante fimDaValidade(const ParDeChaves& par) {
  // d2i_X509 moves the pointer it is given, so it gets this local one.
  const auto* p = reinterpret_cast<const unsigned char*>(par.cadeia.at(0).data());
  std::unique_ptr<X509, decltype(&X509_free)> x(
      d2i_X509(nullptr, &p, static_cast<long>(par.cadeia.at(0).size())), X509_free);
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &tm), 1);
  // tm_year counts from 1900 and tm_mon from 0; the time itself is UTC.
  const sys_days dia{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday};
  return Instante(dia) + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
         std::chrono::seconds(tm.tm_sec);
}

class TlsFuso : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device aleatorio;
    raiz_ = fs::temp_directory_path() /
            ("tlsutil-fuso-" + std::to_string(aleatorio()) + "-" + std::to_string(aleatorio()));
    fs::create_directories(raiz_);
    if (const char* tz = std::getenv("TZ")) tzAnterior_ = tz;
  }
  // Puts back the TZ found by SetUp, or removes it if there was none, then calls tzset so the C
  // library rereads it.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
    if (tzAnterior_) {
      ::setenv("TZ", tzAnterior_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Changes the zone of the whole process until the next call or TearDown.
  static void usarFuso(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  fs::path raiz_;
  std::optional<std::string> tzAnterior_;
};

TEST_F(TlsFuso, ValidadeTerminaDoisAnosDepoisNoCalendarioLocal) {
  struct Caso {
    const char* nome;
    const char* fuso;
    Instante geracao;
    Instante fim;
  };
  // In POSIX zone rules a positive number is west of UTC, so "<-03>3" is UTC-3. There, 02:30 UTC
  // on 1 March 2024 is 23:30 on 29 February; that day does not exist in 2026, so the end is 23:30
  // on 1 March, or 02:30 UTC on the 2nd.
  const Caso casos[] = {
      {"29 de fevereiro vira 1 de março", "<-03>3", sys_days{year(2024) / 2 / 29} + 15h,
       sys_days{year(2026) / 3 / 1} + 15h},
      // Already 1 March in UTC: the local calendar decides, not UTC's.
      {"29 de fevereiro à noite no horário local", "<-03>3",
       sys_days{year(2024) / 3 / 1} + 2h + 30min, sys_days{year(2026) / 3 / 2} + 2h + 30min},
      {"29 de fevereiro em UTC", "UTC0", sys_days{year(2024) / 2 / 29} + 12h,
       sys_days{year(2026) / 3 / 1} + 12h},
      // 12:00 in winter time then, 12:00 in summer time two years later.
      {"mesma hora local com horário de verão", "CET-1CEST,M3.5.0,M10.5.0/3",
       sys_days{year(2024) / 3 / 30} + 11h, sys_days{year(2026) / 3 / 30} + 10h},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    usarFuso(caso.fuso);
    // A folder for each case, so that each one generates a pair instead of reusing the last.
    auto par = detalhe::ObterCertificado(raiz_ / caso.nome, caso.geracao);
    ASSERT_TRUE(par) << par.error().Mensagem();
    EXPECT_EQ(fimDaValidade(*par), caso.fim);
  }
}

}  // namespace
}  // namespace zunaro::tlsutil
