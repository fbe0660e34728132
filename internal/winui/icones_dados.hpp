#pragma once
// The PNG images built into the agent (generated table).

#include <cstddef>

namespace zunaro::winui::dados {

struct ImagemEmbutida {
  const char* nome;
  unsigned tamanho;
  const unsigned char* bytes;
  std::size_t tamanhoBytes;
};

extern const ImagemEmbutida kImagens[];
extern const std::size_t kNumImagens;

}  // namespace zunaro::winui::dados
