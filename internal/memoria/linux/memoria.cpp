#include "memoria/memoria.hpp"

#include <malloc.h>

namespace zunaro::memoria {

void AjustarAlocador() {
  // glibc gives each new thread its own heap, up to eight per core; the
  // agent's dozen mostly idle threads would each keep one resident. Two are
  // plenty for a few punches a minute.
  (void)mallopt(M_ARENA_MAX, 2);
}

}  // namespace zunaro::memoria
