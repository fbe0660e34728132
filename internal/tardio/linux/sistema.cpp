// Libraries from where they belong; see tardio.hpp.
#include "tardio/tardio.hpp"

namespace zunaro::tardio {

Status BibliotecasSoDoSistema() {
  return {};
}

}  // namespace zunaro::tardio
