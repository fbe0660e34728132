// Stands in for an agent start: asks for the guard, reports the answer on
// stdout ("1" or "0") and then lives until its stdin closes or it is killed.
#include <unistd.h>

#include "singleinstance/singleinstance.hpp"

int main() {
  const char* resposta = zunaro::singleinstance::Garantir() ? "1\n" : "0\n";
  if (::write(1, resposta, 2) != 2) return 2;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
