#pragma once
// The bare durable write the benches hold the queue against: create, write,
// fsync, rename, folder fsync, with nothing of the agent around it.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zunaro::bancada {

inline bool EscritaNua(const std::filesystem::path& dir, const std::string& nome,
                       std::string_view bytes) {
  const std::filesystem::path temp = dir / ("." + nome + ".tmp");
  const std::filesystem::path destino = dir / nome;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), destino.c_str()) == 0;
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && d >= 0 && ::fsync(d) == 0;
  if (d >= 0) ::close(d);
  return ok;
}

}  // namespace zunaro::bancada
