// A desktop module from another build: the right entry, a table of another
// version. The agent must refuse it without calling anything in it.

#include "winui/linux/tela.hpp"

namespace {

using zunaro::winui::tela::Interface;

const Interface kOutra{zunaro::winui::tela::kVersaoInterface + 1,
                       sizeof(Interface),
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const Interface* zunaro_tela_interface() {
  return &kOutra;
}
