#pragma once
// The platform's protector for one test, with keys that no other test uses:
// Linux, key files in a temporary folder (never a keyring); Windows, DPAPI
// with an entropy text per key. One implementation per platform
// (linux/fabrica.cpp, windows/fabrica.cpp).

#include <filesystem>
#include <memory>
#include <string_view>

#include "protecao/protecao.hpp"

namespace zunaro::protecao::teste {

class Fabrica {
 public:
  Fabrica();
  ~Fabrica();
  Fabrica(const Fabrica&) = delete;
  Fabrica& operator=(const Fabrica&) = delete;

  // A protector with key number `chave`; two numbers never share a key.
  std::shared_ptr<const Protetor> Com(int chave = 0) const;
  // The prefix this platform's values carry.
  static std::string_view Prefixo();
  // A well-formed value of the other platform.
  static std::string_view DeOutraPlataforma();

 private:
  std::filesystem::path pasta_;
};

}  // namespace zunaro::protecao::teste
