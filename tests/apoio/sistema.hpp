#pragma once
// The few operating-system facts a test shared by the Linux and Windows
// builds needs, one implementation per platform (linux/sistema.cpp,
// windows/sistema.cpp). No GoogleTest here.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zunaro::apoio {

// A new empty folder "<prefixo><random>" inside `pai`; `prefixo` is UTF-8 and
// may hold spaces and accents ("João Silva "), which is the point. Empty
// when it could not be made.
std::filesystem::path NovaPastaUnica(const std::filesystem::path& pai, std::string_view prefixo);

// True when only the owner may open the file or folder: Linux, no permission
// bit for group or others; Windows, a protected access list (nothing
// inherited) whose every entry allows the current user and nobody else.
bool SomenteDono(const std::filesystem::path& caminho);
// Whether SomenteDono can be told at all: the system keeps the access list a
// file was given. Always on Linux; on Windows asked of the system once
// (Wine keeps no list of its own for files: it shows one made up from the
// Unix mode bits).
bool AcessoVerificavel();
// SomenteDono where it can be told, true where it cannot.
bool SomenteDonoSeVerificavel(const std::filesystem::path& caminho);

// Takes away, then gives back, the right to create or remove names in a
// folder: Linux, mode 0500 and back to 0700; Windows, an entry that denies
// the current user adding files and folders, removed again.
void NegarEscrita(const std::filesystem::path& pasta);
void PermitirEscrita(const std::filesystem::path& pasta);
// Whether the system holds this process to those rights: false for root on
// Linux and under Wine (which keeps access lists but does not apply them to
// files). Tests of refused writes skip when it is false.
bool EscritaNegadaVale(const std::filesystem::path& pastaDeTeste);

// True when this process runs under Wine (its ntdll exports
// wine_get_version); always false on Linux.
bool SobWine();

// Environment variables of this process, UTF-8.
void DefinirVariavel(const std::string& nome, const std::string& valor);
void RemoverVariavel(const std::string& nome);
// Every "NOME=valor" of this process's environment.
std::vector<std::string> Ambiente();

}  // namespace zunaro::apoio
