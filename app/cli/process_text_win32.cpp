#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "app/cli/process_text.h"
#include "store/windows_text.h"

namespace zn417::cli {

// main()'s argv is in the ANSI code page, which cannot hold every file name: the
// arguments are taken from the wide command line instead.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

void useUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace zn417::cli
