#pragma once
// Console lines and warnings. Whole lines are written under one lock so that
// eight jobs printing at once never interleave within a line.
//
// Console lines are the chatty log of what the tool does; the window keeps them
// on standard output, the command line moves them to standard error or drops
// them. Warnings and errors that the operator must see (a broken settings file,
// a result not recorded) go through consoleWarning: one line on standard error,
// wherever the console lines go.
#include <string_view>

namespace zn417 {

enum class ConsoleTarget { StandardOutput, StandardError, Nowhere };

void setConsoleTarget(ConsoleTarget target);
void consoleLine(std::string_view line);
// Writes "warning: " and the text as one line on standard error.
void consoleWarning(std::string_view text);

}  // namespace zn417
