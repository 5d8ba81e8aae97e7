#pragma once
// The process's text is UTF-8 on every platform: arguments as the user typed them
// (file names in any script included) and console lines that a Windows console shows
// as the same characters.
#include <string>
#include <vector>

namespace zn417::cli {

// The command line's arguments in UTF-8, the program name first.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Sets the console (where there is one) to show UTF-8 output.
void useUtf8Console();

}  // namespace zn417::cli
