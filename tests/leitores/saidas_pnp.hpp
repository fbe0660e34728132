#pragma once
// Outputs of the device query in the form Windows PowerShell 5.1 prints them
// with ConvertTo-Json -Compress (CRLF at the end, "&" written as \u0026,
// backslashes of instance identifiers doubled, one device as a bare object),
// shared by the reader's tests and by the fake program that stands in for
// PowerShell. They follow PowerShell's documented output; a capture from a
// real machine is one of the checks of docs/verificacao-windows.md.

#include <string_view>

namespace zunaro::leitores::saidas {

inline constexpr std::string_view kUmDispositivo =
    "{\"FriendlyName\":\"Synaptics WBDI\",\"Manufacturer\":\"Synaptics\","
    "\"InstanceId\":\"USB\\\\VID_06CB\\u0026PID_00BD\\\\A1B2C3D4E5F6\",\"Status\":\"OK\"}\r\n";

// The second device has a non-ASCII name, written raw in UTF-8 as the
// console encoding asks, and no manufacturer.
inline constexpr std::string_view kDoisDispositivos =
    "[{\"FriendlyName\":\"Synaptics WBDI\",\"Manufacturer\":\"Synaptics\","
    "\"InstanceId\":\"USB\\\\VID_06CB\\u0026PID_00BD\\\\A1B2C3D4E5F6\",\"Status\":\"OK\"},"
    "{\"FriendlyName\":\"Leitor biométrico João — Área 1\",\"Manufacturer\":null,"
    "\"InstanceId\":\"USB\\\\VID_1C7A\\u0026PID_0603\\\\5\\u00262A3B4C\\u00260\\u00261\","
    "\"Status\":\"Error\"}]\r\n";

// The byte order mark that a UTF-8 console encoding may put before output
// written into a pipe.
inline constexpr std::string_view kComMarcaDeOrdem =
    "\xEF\xBB\xBF{\"FriendlyName\":\"Digital Persona U.are.U 4500\",\"Manufacturer\":\"HID "
    "Global\",\"InstanceId\":\"USB\\\\VID_05BA\\u0026PID_000A\\\\{5A3B}\",\"Status\":\"OK\"}\r\n";

inline constexpr std::string_view kNenhum = "";
inline constexpr std::string_view kSoLinha = "\r\n";
inline constexpr std::string_view kNulo = "null\r\n";

// An error that reached standard output instead of JSON (a Windows without
// the PnpDevice module).
inline constexpr std::string_view kTextoDeErro =
    "Get-PnpDevice : O termo 'Get-PnpDevice' não é reconhecido como nome de cmdlet, função, "
    "arquivo de script ou programa operável.\r\n";

}  // namespace zunaro::leitores::saidas
