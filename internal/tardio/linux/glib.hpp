#pragma once
// GLib, GObject and GIO for code that loads them with the library it serves
// (libsecret, libfprint) instead of linking them: an idle agent that never
// talks to the keyring or a reader then maps none of the GLib stack (some
// 2 MB resident and a tenth of the start-up's dynamic linking). The headers
// give the types; every call goes through the table that Ligar fills from
// the loaded library, whose dependencies bring GLib in.
//
// Header only, for the packages that use it; they must not link GLib, or
// the executable would need it at start again (a test of the agent's maps
// says so).

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "tardio/linux/simbolos.hpp"

namespace zunaro::tardio::glib {

struct Funcoes {
  decltype(&::g_free) free = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_error_matches) error_matches = nullptr;
  decltype(&::g_quark_to_string) quark_to_string = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
  decltype(&::g_file_error_quark) file_error_quark = nullptr;
  decltype(&::g_str_equal) str_equal = nullptr;
  decltype(&::g_str_hash) str_hash = nullptr;
  decltype(&::g_strstr_len) strstr_len = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_hash_table_new) hash_table_new = nullptr;
  decltype(&::g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&::g_main_context_default) main_context_default = nullptr;
  decltype(&::g_main_context_acquire) main_context_acquire = nullptr;
  decltype(&::g_main_context_invoke_full) main_context_invoke_full = nullptr;
  decltype(&::g_main_loop_new) main_loop_new = nullptr;
  decltype(&::g_main_loop_run) main_loop_run = nullptr;
  gpointer (*object_ref)(gpointer) = nullptr;  // a macro over the function in newer headers
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_cancellable_new) cancellable_new = nullptr;
  decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
};

// The process's one table: every library that brings GLib in brings the same
// one (a library is loaded only once), so the first to load fills it.
inline Funcoes& tabela() {
  static Funcoes f;
  return f;
}

// Fills the table from `biblioteca` (a handle from dlopen whose dependencies
// include GLib, GObject and GIO), unless an earlier call did. Returns the name
// of the first function missing, or an empty text on success; the table is
// usable (through F()) from the first success on.
inline std::string Ligar(void* biblioteca) {
  static std::mutex m;
  static bool ligada = false;
  std::lock_guard trava(m);
  if (ligada) return {};
  Funcoes f;
  Simbolos ligar(biblioteca);
  ligar(f.free, "g_free");
  ligar(f.error_free, "g_error_free");
  ligar(f.error_matches, "g_error_matches");
  ligar(f.quark_to_string, "g_quark_to_string");
  ligar(f.io_error_quark, "g_io_error_quark");
  ligar(f.file_error_quark, "g_file_error_quark");
  ligar(f.str_equal, "g_str_equal");
  ligar(f.str_hash, "g_str_hash");
  ligar(f.strstr_len, "g_strstr_len");
  ligar(f.list_free_full, "g_list_free_full");
  ligar(f.hash_table_new, "g_hash_table_new");
  ligar(f.hash_table_insert, "g_hash_table_insert");
  ligar(f.hash_table_unref, "g_hash_table_unref");
  ligar(f.main_context_default, "g_main_context_default");
  ligar(f.main_context_acquire, "g_main_context_acquire");
  ligar(f.main_context_invoke_full, "g_main_context_invoke_full");
  ligar(f.main_loop_new, "g_main_loop_new");
  ligar(f.main_loop_run, "g_main_loop_run");
  ligar(f.object_ref, "g_object_ref");
  ligar(f.object_unref, "g_object_unref");
  ligar(f.cancellable_new, "g_cancellable_new");
  ligar(f.cancellable_cancel, "g_cancellable_cancel");
  if (!ligar.Ausente().empty()) return ligar.Ausente();
  tabela() = f;
  ligada = true;
  return {};
}

// The table; only after a successful Ligar (whoever holds a GLib object has
// seen one).
inline const Funcoes& F() {
  return tabela();
}

// Owners of what GLib hands out, released through the table (`Membro` names
// the releasing function), so every path frees it exactly once.
template <auto Membro>
struct Soltar {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) (F().*Membro)(p);
  }
};

template <class T, auto Membro>
using Dono = std::unique_ptr<T, Soltar<Membro>>;

template <class T>
using Objeto = Dono<T, &Funcoes::object_unref>;
using ErroG = Dono<GError, &Funcoes::error_free>;
using Tabela = Dono<GHashTable, &Funcoes::hash_table_unref>;

// For a GError** out-parameter: call(..., Saida(erro)) hands what the
// library wrote to `erro` at the end of the full expression.
class Saida {
 public:
  explicit Saida(ErroG& dono) noexcept : dono_(dono) {}
  ~Saida() {
    if (p_) dono_.reset(p_);
  }
  Saida(const Saida&) = delete;
  Saida& operator=(const Saida&) = delete;
  operator GError**() noexcept { return &p_; }

 private:
  ErroG& dono_;
  GError* p_ = nullptr;
};

}  // namespace zunaro::tardio::glib
