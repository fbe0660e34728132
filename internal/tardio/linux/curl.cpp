// libcurl loaded on first use; see tardio.hpp.

// The checking macros would replace the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "tardio/tardio.hpp"

namespace {

// libcurl's soname: the library the executable would have needed.
constexpr const char* kBiblioteca = "libcurl.so.4";

struct Funcoes {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_reset) easyReset = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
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

template <class T>
bool achar(void* h, const char* nome, T& destino) {
  destino = reinterpret_cast<T>(dlsym(h, nome));
  return destino != nullptr;
}

// Loaded once, never closed; false (every call then fails as libcurl's own
// failures do) when the library or one of its functions is missing.
bool carregar() {
  std::call_once(unica, [] {
    void* h = dlopen(kBiblioteca, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    Funcoes g;
    if (!achar(h, "curl_global_init", g.globalInit) || !achar(h, "curl_easy_init", g.easyInit) ||
        !achar(h, "curl_easy_cleanup", g.easyCleanup) ||
        !achar(h, "curl_easy_perform", g.easyPerform) ||
        !achar(h, "curl_easy_reset", g.easyReset) || !achar(h, "curl_easy_setopt", g.easySetopt) ||
        !achar(h, "curl_easy_strerror", g.easyStrerror) ||
        !achar(h, "curl_slist_append", g.slistAppend) ||
        !achar(h, "curl_slist_free_all", g.slistFreeAll) ||
        !achar(h, "curl_version_info", g.versionInfo) ||
        !achar(h, "curl_multi_init", g.multiInit) ||
        !achar(h, "curl_multi_cleanup", g.multiCleanup) ||
        !achar(h, "curl_multi_add_handle", g.multiAddHandle) ||
        !achar(h, "curl_multi_remove_handle", g.multiRemoveHandle) ||
        !achar(h, "curl_multi_perform", g.multiPerform) ||
        !achar(h, "curl_multi_poll", g.multiPoll) ||
        !achar(h, "curl_multi_info_read", g.multiInfoRead) ||
        !achar(h, "curl_multi_strerror", g.multiStrerror)) {
      return;
    }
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

CURLcode curl_easy_perform(CURL* curl) {
  return carregar() ? f.easyPerform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl) {
  if (carregar()) f.easyReset(curl);
}

// Every option the agent sets takes one long, pointer or curl_off_t, all
// passed the same way on the platforms this builds for; it goes on as is.
CURLcode curl_easy_setopt(CURL* curl, CURLoption opcao, ...) {
  if (!carregar()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, opcao);
  void* valor = va_arg(args, void*);
  va_end(args);
  return f.easySetopt(curl, opcao, valor);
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
