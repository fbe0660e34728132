#pragma once
// Owners of what GLib, GObject and the libraries on them hand out, so every
// path frees it exactly once. For the platform code that links GLib; nothing
// here is compiled unless such a file includes it.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace zunaro::glib {

// Null-safe, so it may serve a std::shared_ptr too (which calls its deleter
// on a null pointer it owns).
template <auto Liberar>
struct Soltar {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Liberar(p);
  }
};

template <class T, auto Liberar>
using Dono = std::unique_ptr<T, Soltar<Liberar>>;

template <class T>
using Objeto = Dono<T, g_object_unref>;
using ErroG = Dono<GError, g_error_free>;
using Texto = Dono<gchar, g_free>;
using Bytes = Dono<GBytes, g_bytes_unref>;
using Variante = Dono<GVariant, g_variant_unref>;
using Laco = Dono<GMainLoop, g_main_loop_unref>;
using Tabela = Dono<GHashTable, g_hash_table_unref>;
using Fonte = Dono<GSource, g_source_unref>;
using Canal = Dono<GIOChannel, g_io_channel_unref>;
using Uri = Dono<GUri, g_uri_unref>;

// For an out-parameter (GError**, GUnixFDList** ...): passes the address the
// library writes to and hands what it wrote to `dono` at the end of the full
// expression, e.g. call(..., glib::Saida(erro)).
template <class D>
class Saida {
 public:
  explicit Saida(D& dono) noexcept : dono_(dono) {}
  ~Saida() {
    if (p_) dono_.reset(p_);
  }
  Saida(const Saida&) = delete;
  Saida& operator=(const Saida&) = delete;
  operator typename D::pointer *() noexcept { return &p_; }

 private:
  D& dono_;
  typename D::pointer p_ = nullptr;
};

}  // namespace zunaro::glib
