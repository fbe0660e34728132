#pragma once
// A Windows command line from a program and its arguments. Windows hands a
// new process one text, not a list; the program splits it again (the C
// runtime and CommandLineToArgvW by the same rules), so each argument must
// be written so that it comes back whole: a folder with spaces stays one
// argument, a quote stays a quote. Text in, text out (UTF-8): the rules only
// concern spaces, tabs, quotes and backslashes, which UTF-8 and UTF-16 write
// alike.

#include <string>
#include <string_view>
#include <vector>

namespace zunaro::processos {

// One argument as it must appear on the command line: unchanged when it
// holds no space, tab, line break or quote and is not empty (or when
// `sempreEntreAspas` is false and that holds); otherwise between quotes,
// each quote escaped with a backslash and the backslashes right before a
// quote (or before the closing one) doubled.
std::string ArgumentoCitado(std::string_view argumento, bool sempreEntreAspas = false);

// The program's full path between quotes (the program name is split by
// another rule, with no escapes: a path never holds a quote), then each
// argument, separated by single spaces; every argument between quotes when
// `sempreEntreAspas`.
std::string LinhaDeComando(std::string_view programa, const std::vector<std::string>& argumentos,
                           bool sempreEntreAspas = false);

}  // namespace zunaro::processos
