// Replays a libFuzzer corpus without libFuzzer: every file named on the
// command line (folders are walked) is fed once to LLVMFuzzerTestOneInput.
// Lets the g++ sanitizer build re-run every input fuzzing ever kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho);

namespace {
int alimentar(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "não foi possível ler %s\n", arquivo.string().c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int falhas = 0;
  std::size_t entradas = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          falhas += alimentar(e.path());
          ++entradas;
        }
      }
    } else {
      falhas += alimentar(p);
      ++entradas;
    }
  }
  std::printf("%zu entradas reproduzidas\n", entradas);
  return falhas == 0 && entradas > 0 ? 0 : 1;
}
