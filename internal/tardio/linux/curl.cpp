// libcurl loaded on first use; see tardio.hpp.

// The checking macros would replace the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "tardio/linux/simbolos.hpp"
#include "tardio/tardio.hpp"

namespace {

using zunaro::tardio::Simbolos;

// libcurl's soname: the library the executable would have needed.
constexpr const char* kBiblioteca = "libcurl.so.4";

struct Funcoes {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_version_info) versionInfo = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_perform) multiPerform = nullptr;
  decltype(&curl_multi_poll) multiPoll = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&curl_multi_strerror) multiStrerror = nullptr;
};

std::once_flag unica;
Funcoes f;
std::atomic<bool> carregada{false};
// curl_global_init asked for before libcurl was needed: done on loading.
std::mutex muGlobal;
bool globalPedido = false;
long globalFlags = CURL_GLOBAL_DEFAULT;

// Loaded once, never closed; false (every call then fails as libcurl's own
// failures do) when the library or one of its functions is missing.
bool carregar() {
  std::call_once(unica, [] {
    void* h = dlopen(kBiblioteca, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    Funcoes g;
    Simbolos ligar(h);
    ligar(g.globalInit, "curl_global_init");
    ligar(g.easyInit, "curl_easy_init");
    ligar(g.easyCleanup, "curl_easy_cleanup");
    ligar(g.easySetopt, "curl_easy_setopt");
    ligar(g.easyGetinfo, "curl_easy_getinfo");
    ligar(g.easyStrerror, "curl_easy_strerror");
    ligar(g.slistAppend, "curl_slist_append");
    ligar(g.slistFreeAll, "curl_slist_free_all");
    ligar(g.versionInfo, "curl_version_info");
    ligar(g.multiInit, "curl_multi_init");
    ligar(g.multiCleanup, "curl_multi_cleanup");
    ligar(g.multiAddHandle, "curl_multi_add_handle");
    ligar(g.multiRemoveHandle, "curl_multi_remove_handle");
    ligar(g.multiPerform, "curl_multi_perform");
    ligar(g.multiPoll, "curl_multi_poll");
    ligar(g.multiInfoRead, "curl_multi_info_read");
    ligar(g.multiStrerror, "curl_multi_strerror");
    if (!ligar.Ausente().empty()) return;
    f = g;
    std::lock_guard trava(muGlobal);
    if (globalPedido && f.globalInit(globalFlags) != CURLE_OK) return;
    carregada.store(true);
  });
  return carregada.load();
}

}  // namespace

namespace zunaro::tardio {

bool CurlCarregada() {
  return carregada.load();
}

}  // namespace zunaro::tardio

namespace {

// curl_easy_setopt and curl_easy_getinfo take one argument after the handle
// and the key: every option the agent sets is one long, pointer or
// curl_off_t, and every item it reads comes back through one pointer, all
// passed the same way on the platforms this builds for, so it goes on as
// is. `real` names the loaded function, read only once it is loaded.
template <class Chave, class Real>
CURLcode repassar(Real Funcoes::*real, CURL* curl, Chave chave, va_list args) {
  if (!carregar()) return CURLE_FAILED_INIT;
  void* valor = va_arg(args, void*);
  return (f.*real)(curl, chave, valor);
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  {
    std::lock_guard trava(muGlobal);
    if (!carregada) {
      globalPedido = true;
      globalFlags = flags;
      return CURLE_OK;
    }
  }
  return f.globalInit(flags);
}

CURL* curl_easy_init(void) {
  return carregar() ? f.easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  // A handle exists only once libcurl is loaded.
  if (carregar()) f.easyCleanup(curl);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption opcao, ...) {
  va_list args;
  va_start(args, opcao);
  const CURLcode r = repassar(&Funcoes::easySetopt, curl, opcao, args);
  va_end(args);
  return r;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  const CURLcode r = repassar(&Funcoes::easyGetinfo, curl, info, args);
  va_end(args);
  return r;
}

const char* curl_easy_strerror(CURLcode codigo) {
  return carregar() ? f.easyStrerror(codigo) : "libcurl indisponível";
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
  return carregar() ? f.slistAppend(lista, texto) : nullptr;
}

void curl_slist_free_all(curl_slist* lista) {
  if (carregar()) f.slistFreeAll(lista);
}

curl_version_info_data* curl_version_info(CURLversion versao) {
  return carregar() ? f.versionInfo(versao) : nullptr;
}

// A multi handle, like an easy one, exists only once libcurl is loaded.
CURLM* curl_multi_init(void) {
  return carregar() ? f.multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return carregar() ? f.multiCleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return carregar() ? f.multiAddHandle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return carregar() ? f.multiRemoveHandle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* correndo) {
  return carregar() ? f.multiPerform(multi, correndo) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extras[], unsigned int n, int ms,
                          int* prontos) {
  return carregar() ? f.multiPoll(multi, extras, n, ms, prontos) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* restantes) {
  return carregar() ? f.multiInfoRead(multi, restantes) : nullptr;
}

const char* curl_multi_strerror(CURLMcode codigo) {
  return carregar() ? f.multiStrerror(codigo) : "libcurl indisponível";
}

}  // extern "C"
