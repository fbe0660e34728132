#pragma once
// Windows system errors and text, for the platform code of every package:
// Win32 error codes as errors of ours (their message in UTF-8, their cause
// still testable as a portable condition such as std::errc::file_exists),
// and the UTF-8 <-> UTF-16 conversions every wide Win32 call needs.
//
// Our texts are UTF-8 everywhere; Windows speaks UTF-16 through its "W"
// functions. A user named "João" has a profile folder that no ANSI code page
// call can be trusted with, so only the wide functions are used, and text
// crosses over here.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "erro/erro.hpp"

namespace zunaro::win32 {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD: a damaged
// name still names something, and never a different valid one.
std::wstring Largo(std::string_view utf8);
// UTF-16 to UTF-8. A lone surrogate (Windows names may hold one) becomes
// U+FFFD.
std::string Utf8(std::wstring_view largo);

// Paths from and to UTF-8 text without the C library's code page in between
// (std::filesystem::path of a narrow string reads it in that code page).
std::filesystem::path Caminho(std::string_view utf8);
std::string Texto(const std::filesystem::path& caminho);

// The category of Win32 error codes (GetLastError, registry results): the
// message is the system's own text in UTF-8, and the common codes are
// equivalent to their std::errc conditions (ERROR_FILE_NOT_FOUND to
// no_such_file_or_directory, ERROR_ALREADY_EXISTS to file_exists,
// ERROR_DISK_FULL to no_space_on_device, ...).
const std::error_category& Categoria() noexcept;
std::error_code Codigo(unsigned long codigo) noexcept;

// Erro::DoSistema with a Win32 code: "operacao: <system text>".
Erro DoSistema(unsigned long codigo, std::string_view operacao = {});
// The same with GetLastError(); call it right after the failed call.
Erro UltimoErro(std::string_view operacao = {});

// The folders of Windows itself, where its own programs are: the system
// folder (System32) and the Windows folder.
enum class Pasta { Sistema, Windows };

// The full path of one of them as the system reports it, never from the
// environment (a process's variables are anybody's to set). The Windows
// folder is the shared one, also under a terminal server where a user may
// have a private one.
Resultado<std::filesystem::path> PastaDoSistema(Pasta qual);

}  // namespace zunaro::win32
