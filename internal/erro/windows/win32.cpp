/*
 * Turns Windows error numbers, UTF-16 text and system folder paths into the forms the portable
 * code uses. An error number becomes a std::error_code tied to the single category object defined
 * here. That category supplies the message text when an Erro is built, and later the mapping to
 * std::errc through which Erro::E answers portable questions. System messages and paths pass
 * through the same two UTF-8/UTF-16 converters.
 */
#include "erro/windows/win32.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <climits>
#include <string>
#include <utility>

namespace zunaro::win32 {

namespace {

class CategoriaWin32 final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int codigo) const override {
    wchar_t* texto = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `texto`, hence
    // the cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are passed for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(codigo), 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    if (n == 0 || texto == nullptr) {
      // Printed unsigned, undoing the cast in Codigo: 0x80070005 is stored as a negative int but
      // shows as 2147942405.
      return fmt::format("erro do Windows {}", static_cast<unsigned long>(codigo));
    }
    std::wstring_view v(texto, n);
    // The system's texts end in a line break (and often a full stop before
    // it); ours are phrases that others wrap.
    while (!v.empty() &&
           (v.back() == L'\r' || v.back() == L'\n' || v.back() == L' ' || v.back() == L'.')) {
      v.remove_suffix(1);
    }
    // Copied before LocalFree, because `v` only views the system's buffer.
    std::string r = Utf8(v);
    LocalFree(texto);
    return r;
  }

  // Comparing a code with a std::errc comes through here, so several Windows codes can answer to
  // one portable condition: both 2 (file not found) and 3 (path not found) count as
  // no_such_file_or_directory.
  std::error_condition default_error_condition(int codigo) const noexcept override {
    using std::errc;
    switch (static_cast<DWORD>(codigo)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
        return std::make_error_condition(errc::no_such_file_or_directory);
      case ERROR_ACCESS_DENIED:
      case ERROR_CANNOT_MAKE:
      case ERROR_PRIVILEGE_NOT_HELD:
        return std::make_error_condition(errc::permission_denied);
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY:
        return std::make_error_condition(errc::device_or_resource_busy);
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::make_error_condition(errc::file_exists);
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::make_error_condition(errc::no_space_on_device);
      case ERROR_WRITE_PROTECT:
        return std::make_error_condition(errc::read_only_file_system);
      case ERROR_DIRECTORY:
        return std::make_error_condition(errc::not_a_directory);
      case ERROR_DIR_NOT_EMPTY:
        return std::make_error_condition(errc::directory_not_empty);
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::make_error_condition(errc::not_enough_memory);
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::make_error_condition(errc::invalid_argument);
      case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_condition(errc::filename_too_long);
      case ERROR_NOT_SAME_DEVICE:
        return std::make_error_condition(errc::cross_device_link);
      case ERROR_IO_DEVICE:
      case ERROR_WRITE_FAULT:
      case ERROR_READ_FAULT:
      case ERROR_CRC:
        return std::make_error_condition(errc::io_error);
      case ERROR_TOO_MANY_OPEN_FILES:
        return std::make_error_condition(errc::too_many_files_open);
      case ERROR_NOT_SUPPORTED:
      case ERROR_CALL_NOT_IMPLEMENTED:
        return std::make_error_condition(errc::not_supported);
      case ERROR_INVALID_HANDLE:
        return std::make_error_condition(errc::bad_file_descriptor);
      case ERROR_TIMEOUT:
      // The result of a wait function rather than a usual error code; listed so that it too
      // compares equal to timed_out.
      case WAIT_TIMEOUT:
        return std::make_error_condition(errc::timed_out);
      case ERROR_OPERATION_ABORTED:
        return std::make_error_condition(errc::operation_canceled);
      case ERROR_CANT_RESOLVE_FILENAME:
        return std::make_error_condition(errc::too_many_symbolic_link_levels);
      default:
        // An unlisted code stays in this category, so it equals no std::errc, even one with the
        // same number.
        return std::error_condition(codigo, *this);
    }
  }
};

}  // namespace

// Empty input, input longer than an int can count and a failed conversion all give an empty
// string.
std::wstring Largo(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return {};
  // The first call only measures. The length is passed explicitly, so no NUL is counted and `n` is
  // exactly the result's size: the 6 bytes of "ação" give 4.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), r.data(), n);
  return r;
}

std::string Utf8(std::wstring_view largo) {
  if (largo.empty() || largo.size() > static_cast<std::size_t>(INT_MAX)) return {};
  // For CP_UTF8 the last two arguments, the default character and its flag, must be null or the
  // call fails.
  const int n = WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()), r.data(), n,
                      nullptr, nullptr);
  return r;
}

std::filesystem::path Caminho(std::string_view utf8) {
  // Goes through UTF-16 because a path built from narrow chars would be read in the process's ANSI
  // code page, garbling accented names.
  return std::filesystem::path(Largo(utf8));
}

std::string Texto(const std::filesystem::path& caminho) {
  return Utf8(caminho.native());
}

const std::error_category& Categoria() noexcept {
  // One object for the whole process: error codes compare categories by address, so a second
  // instance would make equal codes differ.
  static const CategoriaWin32 categoria;
  return categoria;
}

std::error_code Codigo(unsigned long codigo) noexcept {
  return std::error_code(static_cast<int>(codigo), Categoria());
}

Erro DoSistema(unsigned long codigo, std::string_view operacao) {
  return Erro::DoSistema(Codigo(codigo), operacao);
}

Erro UltimoErro(std::string_view operacao) {
  // Reads the thread's last error, which a later API call may overwrite, so call it right after
  // the failure.
  return DoSistema(GetLastError(), operacao);
}

Resultado<std::filesystem::path> PastaDoSistema(Pasta qual) {
  std::wstring buf(MAX_PATH, L'\0');
  // A buffer too small gets the size needed (its NUL included) instead; a
  // second call with that size is enough.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    const UINT tamanho = static_cast<UINT>(buf.size());
    // GetSystemWindowsDirectoryW: the shared Windows folder, also under a
    // terminal server where GetWindowsDirectoryW may name a private one.
    const UINT n = qual == Pasta::Windows ? GetSystemWindowsDirectoryW(buf.data(), tamanho)
                                          : GetSystemDirectoryW(buf.data(), tamanho);
    if (n == 0) return Falha(UltimoErro("localizar pasta do sistema"));
    // On success `n` excludes the NUL and is below the buffer's size: "C:\Windows" gives 10
    // against 260. Otherwise it is the size to allocate for the next round.
    if (n < tamanho) {
      // Cuts the unused NULs, which would otherwise become part of the path.
      buf.resize(n);
      return std::filesystem::path(std::move(buf));
    }
    buf.assign(n, L'\0');
  }
  // Reached only when the second call also asks for more room than the first one announced.
  return Falha("localizar pasta do sistema: caminho longo demais");
}

}  // namespace zunaro::win32
