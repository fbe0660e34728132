// libfprint, loaded at run time, and GLib with it (tardio/linux/glib.hpp): an
// agent whose reader page is never opened maps neither. Its asynchronous calls are issued from, and
// answer on, one thread of ours that runs the process's default GLib main
// context: libfprint's own enumeration iterates that context, so it is the
// one every call must live on. Callers block on a small slot until the answer
// comes back.

#include <dlfcn.h>
#include <fprint.h>  // types only: never call a libfprint or GLib function directly here

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "leitores/leitores.hpp"
#include "tardio/linux/glib.hpp"
#include "tardio/linux/simbolos.hpp"

namespace zunaro::leitores {

namespace {

namespace glib = tardio::glib;

constexpr const char* kArquivoDoSistema = "libfprint-2.so.2";

struct Funcoes {
  decltype(&fp_context_new) context_new = nullptr;
  decltype(&fp_context_enumerate) context_enumerate = nullptr;
  decltype(&fp_context_get_devices) context_get_devices = nullptr;
  decltype(&fp_device_get_name) device_get_name = nullptr;
  decltype(&fp_device_get_driver) device_get_driver = nullptr;
  decltype(&fp_device_get_device_id) device_get_device_id = nullptr;
  decltype(&fp_device_has_feature) device_has_feature = nullptr;
  decltype(&fp_device_is_open) device_is_open = nullptr;
  decltype(&fp_device_open) device_open = nullptr;
  decltype(&fp_device_open_finish) device_open_finish = nullptr;
  decltype(&fp_device_capture) device_capture = nullptr;
  decltype(&fp_device_capture_finish) device_capture_finish = nullptr;
  decltype(&fp_device_close) device_close = nullptr;
  decltype(&fp_device_close_finish) device_close_finish = nullptr;
  decltype(&fp_image_get_width) image_get_width = nullptr;
  decltype(&fp_image_get_height) image_get_height = nullptr;
  decltype(&fp_image_get_data) image_get_data = nullptr;
};

// The thread that owns the default GLib main context for the whole process.
class Laco {
 public:
  static Laco& Unico() {
    static Laco* laco = new Laco();  // never destroyed: the thread lives on
    return *laco;
  }

  // Runs `f` on the loop's thread.
  void Executar(std::function<void()> f) {
    auto* caixa = new std::function<void()>(std::move(f));
    const auto& g = glib::F();
    g.main_context_invoke_full(
        g.main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer dados) -> gboolean {
          (*static_cast<std::function<void()>*>(dados))();
          return G_SOURCE_REMOVE;
        },
        caixa, [](gpointer dados) { delete static_cast<std::function<void()>*>(dados); });
  }

 private:
  Laco() {
    // Detached: the loop serves libfprint for the life of the process (the
    // library's devices and pending calls live on its context) and never
    // returns, so there is nothing to join; the process end takes it.
    std::thread([this] {
      const auto& g = glib::F();
      GMainContext* principal = g.main_context_default();
      GMainLoop* loop = g.main_loop_new(principal, FALSE);
      // Own the context before anybody may invoke on it, so that
      // g_main_context_invoke from other threads always queues to us.
      g.main_context_acquire(principal);
      {
        std::lock_guard trava(mutex_);
        pronto_ = true;
      }
      cv_.notify_all();
      g.main_loop_run(loop);
    }).detach();  // serves libfprint until the process ends: see above
    std::unique_lock trava(mutex_);
    cv_.wait(trava, [this] { return pronto_; });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool pronto_ = false;
};

// One answer from the loop's thread to a blocked caller.
template <class T>
struct Espera {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> valor;

  void Entregar(T v) {
    std::lock_guard trava(mutex);
    valor.emplace(std::move(v));
    cv.notify_all();
  }
  T Aguardar() {
    std::unique_lock trava(mutex);
    cv.wait(trava, [this] { return valor.has_value(); });
    return std::move(*valor);
  }
};

FalhaLeitor falhaDe(GError* e) {
  FalhaLeitor f;
  if (e == nullptr) {
    f.detalhe = "erro desconhecido";
    return f;
  }
  const auto& g = glib::F();
  const char* dominio = g.quark_to_string(e->domain);
  f.detalhe = std::string(dominio ? dominio : "?") + " " + std::to_string(e->code) + ": " +
              (e->message ? e->message : "");
  const GQuark io = g.io_error_quark();
  const GQuark arquivo = g.file_error_quark();
  if (g.error_matches(e, io, G_IO_ERROR_CANCELLED)) {
    f.tipo = FalhaLeitor::Tipo::Cancelada;
  } else if (g.error_matches(e, io, G_IO_ERROR_PERMISSION_DENIED) ||
             g.error_matches(e, arquivo, G_FILE_ERROR_ACCES) ||
             g.error_matches(e, arquivo, G_FILE_ERROR_PERM) ||
             // GUsb reports the libusb access error in a domain of its own.
             (dominio && g.str_equal(dominio, "g-usb-device-error-quark") && e->message &&
              g.strstr_len(e->message, -1, "ermission") != nullptr)) {
    f.tipo = FalhaLeitor::Tipo::PermissaoNegada;
  }
  return f;
}

class CancelamentoGLib : public Cancelamento {
 public:
  CancelamentoGLib() : c_(glib::F().cancellable_new()) {}
  void Cancelar() override { glib::F().cancellable_cancel(c_.get()); }
  GCancellable* Obter() const { return c_.get(); }

 private:
  glib::Objeto<GCancellable> c_;
};

// Stands in when the library could not be loaded: no call can be pending.
class CancelamentoVazio : public Cancelamento {
 public:
  void Cancelar() override {}
};

GCancellable* cancelavelDe(Cancelamento& c) {
  auto* g = dynamic_cast<CancelamentoGLib*>(&c);
  return g != nullptr ? g->Obter() : nullptr;
}

// One asynchronous libfprint call on a device, made from the loop's thread,
// while the caller blocks until its answer. `iniciar(f, dev, cancelavel,
// pronta, dados)` starts the call; `concluir(f, dev, res)` finishes it in the
// ready callback (on the loop's thread too) and gives the answer, of type R.
// The cancellable, when there is one, is held from here until the call has
// started on the loop's thread.
template <class R, class Concluir>
struct ChamadaNoLaco {
  std::shared_ptr<Espera<R>> espera;
  const Funcoes* f;
  Concluir concluir;

  static void Pronta(GObject* origem, GAsyncResult* res, gpointer dados) {
    std::unique_ptr<ChamadaNoLaco> ch(static_cast<ChamadaNoLaco*>(dados));
    ch->espera->Entregar(ch->concluir(*ch->f, reinterpret_cast<FpDevice*>(origem), res));
  }
};

template <class R, class Iniciar, class Concluir>
R chamarNoLaco(const Funcoes& f, const Leitor& leitor, GCancellable* cancelavel, Iniciar iniciar,
               Concluir concluir) {
  using Chamada = ChamadaNoLaco<R, Concluir>;
  auto espera = std::make_shared<Espera<R>>();
  auto* dev = static_cast<FpDevice*>(leitor.dispositivo.get());
  auto* chamada = new Chamada{espera, &f, std::move(concluir)};
  std::shared_ptr<GCancellable> ref(
      cancelavel != nullptr ? static_cast<GCancellable*>(glib::F().object_ref(cancelavel))
                            : nullptr,
      glib::Soltar<&glib::Funcoes::object_unref>{});
  Laco::Unico().Executar([dev, ref = std::move(ref), chamada, iniciar] {
    iniciar(*chamada->f, dev, ref.get(), &Chamada::Pronta, chamada);
  });
  return espera->Aguardar();
}

// The process's one libfprint context, created and used on the loop's thread.
FpContext* contextoFprint = nullptr;

class BibliotecaFprint : public Biblioteca {
 public:
  explicit BibliotecaFprint(std::string arquivo) : arquivo_(std::move(arquivo)) {}

  Status Carregar() override {
    std::lock_guard trava(mutex_);
    if (carregada_) return {};
    // RTLD_NODELETE: once loaded, the library stays for the rest of the
    // process, whatever happens to this object.
    void* h = dlopen(arquivo_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr) {
      const char* msg = dlerror();
      return Falha(Erro(msg ? msg : arquivo_ + ": não foi possível carregar"));
    }
    Funcoes f;
    tardio::Simbolos ligar(h, glib::Ligar(h));
    ligar(f.context_new, "fp_context_new");
    ligar(f.context_enumerate, "fp_context_enumerate");
    ligar(f.context_get_devices, "fp_context_get_devices");
    ligar(f.device_get_name, "fp_device_get_name");
    ligar(f.device_get_driver, "fp_device_get_driver");
    ligar(f.device_get_device_id, "fp_device_get_device_id");
    ligar(f.device_has_feature, "fp_device_has_feature");
    ligar(f.device_is_open, "fp_device_is_open");
    ligar(f.device_open, "fp_device_open");
    ligar(f.device_open_finish, "fp_device_open_finish");
    ligar(f.device_capture, "fp_device_capture");
    ligar(f.device_capture_finish, "fp_device_capture_finish");
    ligar(f.device_close, "fp_device_close");
    ligar(f.device_close_finish, "fp_device_close_finish");
    ligar(f.image_get_width, "fp_image_get_width");
    ligar(f.image_get_height, "fp_image_get_height");
    ligar(f.image_get_data, "fp_image_get_data");
    if (!ligar.Ausente().empty()) {
      return Falha(Erro(arquivo_ + ": função " + ligar.Ausente() +
                        " ausente (versão antiga da libfprint?)"));
    }
    fn_ = f;
    carregada_ = true;
    return {};
  }

  Resultado<std::vector<Leitor>> Listar() override {
    if (auto c = Carregar(); !c) return Falha(c.error());
    auto espera = std::make_shared<Espera<std::vector<Leitor>>>();
    const Funcoes& f = fn_;
    Laco::Unico().Executar([espera, &f] {
      if (contextoFprint == nullptr) contextoFprint = f.context_new();
      f.context_enumerate(contextoFprint);  // only the first call enumerates
      GPtrArray* dispositivos = f.context_get_devices(contextoFprint);
      std::vector<Leitor> lista;
      for (guint i = 0; dispositivos != nullptr && i < dispositivos->len; ++i) {
        auto* d = static_cast<FpDevice*>(g_ptr_array_index(dispositivos, i));
        Leitor l;
        l.dispositivo = std::shared_ptr<void>(glib::F().object_ref(d),
                                              glib::Soltar<&glib::Funcoes::object_unref>{});
        l.indice = i;
        auto texto = [](const gchar* s) { return std::string(s ? s : ""); };
        l.nome = texto(f.device_get_name(d));
        l.driver = texto(f.device_get_driver(d));
        l.idDispositivo = texto(f.device_get_device_id(d));
        l.captura = f.device_has_feature(d, FP_DEVICE_FEATURE_CAPTURE);
        l.aberto = f.device_is_open(d);
        lista.push_back(std::move(l));
      }
      espera->Entregar(std::move(lista));
    });
    return espera->Aguardar();
  }

  std::shared_ptr<Cancelamento> NovoCancelamento() override {
    // GLib makes the cancellable: it must be there, as it is once the
    // library has been loaded.
    if (auto c = Carregar(); !c) return std::make_shared<CancelamentoVazio>();
    return std::make_shared<CancelamentoGLib>();
  }

  std::expected<void, FalhaLeitor> Abrir(const Leitor& leitor, Cancelamento& c) override {
    using R = std::expected<void, FalhaLeitor>;
    return chamarNoLaco<R>(
        fn_, leitor, cancelavelDe(c),
        [](const Funcoes& f, FpDevice* dev, GCancellable* cancelavel, GAsyncReadyCallback pronta,
           gpointer dados) { f.device_open(dev, cancelavel, pronta, dados); },
        [](const Funcoes& f, FpDevice* dev, GAsyncResult* res) -> R {
          glib::ErroG e;
          if (f.device_open_finish(dev, res, glib::Saida(e))) return {};
          return std::unexpected(falhaDe(e.get()));
        });
  }

  std::expected<Imagem, FalhaLeitor> Capturar(const Leitor& leitor, Cancelamento& c) override {
    using R = std::expected<Imagem, FalhaLeitor>;
    return chamarNoLaco<R>(
        fn_, leitor, cancelavelDe(c),
        [](const Funcoes& f, FpDevice* dev, GCancellable* cancelavel, GAsyncReadyCallback pronta,
           gpointer dados) { f.device_capture(dev, TRUE, cancelavel, pronta, dados); },
        [](const Funcoes& f, FpDevice* dev, GAsyncResult* res) -> R {
          glib::ErroG e;
          glib::Objeto<FpImage> img(f.device_capture_finish(dev, res, glib::Saida(e)));
          if (!img) return std::unexpected(falhaDe(e.get()));
          gsize tamanho = 0;
          f.image_get_data(img.get(), &tamanho);
          return R{Imagem{static_cast<std::int64_t>(f.image_get_width(img.get())),
                          static_cast<std::int64_t>(f.image_get_height(img.get())),
                          static_cast<std::int64_t>(tamanho)}};
        });
  }

  void Fechar(const Leitor& leitor) override {
    // Closing is not cancellable: the device must end up closed.
    chamarNoLaco<bool>(
        fn_, leitor, nullptr,
        [](const Funcoes& f, FpDevice* dev, GCancellable* cancelavel, GAsyncReadyCallback pronta,
           gpointer dados) { f.device_close(dev, cancelavel, pronta, dados); },
        [](const Funcoes& f, FpDevice* dev, GAsyncResult* res) {
          glib::ErroG e;
          return static_cast<bool>(f.device_close_finish(dev, res, glib::Saida(e)));
        });
  }

 private:
  const std::string arquivo_;
  std::mutex mutex_;
  bool carregada_ = false;  // guarded by mutex_; fn_ is fixed once it is true
  Funcoes fn_;
};

}  // namespace

std::shared_ptr<Biblioteca> BibliotecaDoSistema() {
  static const std::shared_ptr<Biblioteca> unica =
      std::make_shared<BibliotecaFprint>(kArquivoDoSistema);
  return unica;
}

std::shared_ptr<Biblioteca> BibliotecaDoArquivo(std::string arquivo) {
  return std::make_shared<BibliotecaFprint>(std::move(arquivo));
}

}  // namespace zunaro::leitores
