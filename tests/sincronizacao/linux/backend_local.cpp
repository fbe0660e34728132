/*
 * Runs a fake HTTP or HTTPS backend as a Python child process for the client's tests and reads
 * back what it received. Building the object makes a private folder, picks a certificate when TLS
 * is asked for, starts the server and waits for its port. From then on the two sides share only
 * that folder, where the request log is parsed afresh on each query. A setup step that fails
 * leaves the port at 0, so a test must check Ativo() before using the URL.
 */
#include "sincronizacao/backend_local.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "apoio/ambiente.hpp"
#include "apoio/processo.hpp"
#include "json/json.hpp"

namespace zunaro::sincronizacao::teste {

namespace {

fs::path fontes() {
  const char* f = std::getenv("ZUNARO_FONTES");
  return f ? fs::path(f) : fs::path(ZUNARO_FONTES_PADRAO);
}

// The counter keeps two calls in one process apart even if the random number repeats; the process
// id does the same for test processes running side by side.
fs::path pastaNova(std::string_view prefixo) {
  static std::atomic<int> n{0};
  fs::path p = fs::temp_directory_path() /
               (std::string(prefixo) + std::to_string(getpid()) + "_" +
                std::to_string(std::random_device{}()) + "_" + std::to_string(n++));
  fs::create_directories(p);
  return p;
}

bool rodar(const std::string& comando) {
  return std::system(comando.c_str()) == 0;
}

// One CA and three server certificates per test process, made with the
// openssl command line (P-256 keys, two days of validity).
struct Certificados {
  fs::path pasta;
  bool ok = false;
};

const Certificados& certificados() {
  static Certificados c;
  static std::once_flag uma;
  // Runs openssl once per process, at the first use. A failure is remembered too: ok stays false
  // and every later TLS backend stays inactive.
  std::call_once(uma, [] {
    c.pasta = pastaNova("backend_ca_");
    const std::string d = c.pasta.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before openssl reads it.
    std::ofstream(c.pasta / "servidor.ext")
        << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::ofstream(c.pasta / "errado.ext")
        << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:outro.invalid\n";
    const std::string silencio = " >/dev/null 2>&1";
    // The order matters: the CA must exist before it signs the two requests, and the first command
    // that fails skips the rest.
    c.ok = rodar("cd " + d + " && openssl req -x509 " + ec +
                 " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Zunaro CA de teste'"
                 " -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign" +
                 silencio) &&
           rodar("cd " + d + " && openssl req " + ec +
                 " -keyout confiavel.key -out confiavel.csr -subj '/CN=127.0.0.1'" + silencio) &&
           rodar("cd " + d +
                 " && openssl x509 -req -in confiavel.csr -CA ca.pem -CAkey ca.key"
                 " -CAcreateserial -out confiavel.pem -days 2 -extfile servidor.ext" +
                 silencio) &&
           rodar("cd " + d + " && openssl req " + ec +
                 " -keyout errado.key -out errado.csr -subj '/CN=outro.invalid'" + silencio) &&
           rodar("cd " + d +
                 " && openssl x509 -req -in errado.csr -CA ca.pem -CAkey ca.key"
                 " -CAcreateserial -out errado.pem -days 2 -extfile errado.ext" +
                 silencio) &&
           rodar("cd " + d + " && openssl req -x509 " + ec +
                 " -keyout proprio.key -out proprio.pem -days 2 -subj '/CN=127.0.0.1'"
                 " -addext subjectAltName=IP:127.0.0.1" +
                 silencio);
  });
  return c;
}

}  // namespace

struct BackendLocal::Estado {
  std::optional<apoio::Processo> servidor;
};

// Compares exactly, so ask in lower case. The first match wins, and a missing header looks the
// same as an empty one.
std::string Requisicao::Cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (n == nome) return v;
  }
  return {};
}

std::string BackendLocal::ArquivoCA() {
  return (certificados().pasta / "ca.pem").string();
}

std::string BackendLocal::CADer() {
  // Only the Windows tests put the CA into a system store.
  return {};
}

BackendLocal::BackendLocal(Tls tls, std::string roteiro)
    : estado_(std::make_unique<Estado>()), tls_(tls != Tls::Nenhum) {
  pasta_ = pastaNova("backend_local_");
  std::vector<std::string> args = {
      "python3",    (fontes() / "tests/apoio/backend_falso.py").string(),
      "--registro", (pasta_ / "registro.jsonl").string(),
      "--roteiro",  roteiro};
  if (tls_) {
    const auto& c = certificados();
    if (!c.ok) return;
    const char* nome = tls == Tls::Confiavel    ? "confiavel"
                       : tls == Tls::NomeErrado ? "errado"
                                                : "proprio";
    args.push_back("--cert");
    args.push_back((c.pasta / (std::string(nome) + ".pem")).string());
    args.push_back("--chave");
    args.push_back((c.pasta / (std::string(nome) + ".key")).string());
  }
  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return;
  // The port comes on the first line of its output.
  auto& servidor = estado_->servidor;
  servidor.emplace(std::move(args), apoio::AmbienteSem({}), pasta_ / "stderr.txt",
                   std::vector<std::pair<int, int>>{{canal[1], 1}});
  // The parent must drop its copy of the write end: otherwise a child that dies without printing
  // would never produce an end of file on the pipe.
  close(canal[1]);
  const std::string linha =
      servidor->Erro() == 0 ? apoio::LerLinha(canal[0], std::chrono::seconds(60)) : "";
  close(canal[0]);
  // An empty or non-numeric line gives 0, which Ativo() reports as not running.
  porta_ = std::atoi(linha.c_str());
}

BackendLocal::~BackendLocal() {
  // The server goes first, since its log and stderr file live in the folder removed below.
  estado_->servidor.reset();
  std::error_code ec;
  fs::remove_all(pasta_, ec);
}

std::string BackendLocal::URL(std::string_view comportamento) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_) + "/" +
         std::string(comportamento);
}

std::vector<Requisicao> BackendLocal::Recebidas() const {
  std::vector<Requisicao> r;
  std::ifstream f(pasta_ / "registro.jsonl");
  // A line that does not parse is skipped, so a record caught half written can still appear at the
  // next call.
  for (std::string linha; std::getline(f, linha);) {
    auto doc = json::Ler(linha);
    if (!doc) continue;
    Requisicao q;
    for (const auto& [nome, v] : doc->objeto()) {
      if (nome == "metodo") q.metodo = v.texto();
      if (nome == "caminho") q.caminho = v.texto();
      if (nome == "corpo") {
        const std::string& hex = v.texto();
        // Two hex digits make one byte: "504f" gives "PO". Testing i + 1 ignores an odd last digit
        // and copes with an empty body.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
          q.corpo += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
      }
      if (nome == "cabecalhos") {
        for (const auto& [cn, cv] : v.objeto()) q.cabecalhos.emplace_back(cn, cv.texto());
      }
    }
    r.push_back(std::move(q));
  }
  return r;
}

}  // namespace zunaro::sincronizacao::teste
