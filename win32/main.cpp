// zn417-download-tool.exe: the operator window on Windows. Without arguments it
// works on the system's COM ports in the current folder; --port NAME lists a device
// the system does not. Simulated chips need Linux.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "store/windows_text.h"
#include "win32/win32_station_view.h"

namespace {

// The arguments as UTF-8, whatever the system's code page.
std::vector<std::string> utf8Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i) arguments.push_back(zn417::utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

// A window program has no console of its own: the text goes to the console of the
// shell that started it, else to the standard handle it was given, else to a box.
void tell(const std::string& text, bool error) {
    DWORD handleId = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE out = ::GetStdHandle(handleId);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) out = ::GetStdHandle(handleId);
    }
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE &&
        ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    ::MessageBoxW(nullptr, zn417::wideFromUtf8(text).c_str(), L"zn417-download-tool",
                  error ? MB_ICONERROR : MB_ICONINFORMATION);
}

}  // namespace

int main() {
    CLI::App cli{"ZN417 Download Tool: burns firmware into up to eight ZN417 chips.",
                 "zn417-download-tool"};
    int simulate = 0;
    std::vector<std::string> ports;
    cli.add_option("--simulate", simulate, "simulated chips (Linux only)");
    cli.add_option("--port", ports,
                   "also list this port in every row (one the system does not list); "
                   "repeatable")
        ->allow_extra_args(false);
    std::vector<std::string> arguments = utf8Arguments();
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program's own name
    try {
        cli.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int code = cli.exit(e, out, err);
        if (!out.str().empty()) tell(out.str(), false);
        if (!err.str().empty()) tell(err.str(), true);
        return code;
    }
    if (cli.count("--simulate") > 0) {
        tell(
            "zn417-download-tool: simulated chips need pseudo-terminals; run `zn417 sim` on "
            "Linux\n",
            true);
        return 2;
    }
    zn417::GuiOptions options;
    options.extraPorts = ports;
    zn417::win32::Win32StationView window(options);
    return window.run();
}
