/*
 * Runs this program again through `CreateProcessW` and keeps the process handle, on which it
 * waits, ends the process and reads its exit code. The handle stays open after the process has
 * ended, and the destructor closes it.
 */
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "store/windows_text.h"
#include "this_process.h"

namespace zn417::test {

namespace {

HANDLE processOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::uint64_t thisProcessId() {
    return GetCurrentProcessId();
}

void setEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(wideFromUtf8(name).c_str(), wideFromUtf8(value).c_str());
}

OtherProcess::OtherProcess(const std::string& test) {
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that does not fit is cut and reported with the full buffer size, so that length is a
    // failure too.
    if (length == 0 || length >= self.size()) throw std::runtime_error("no path of this program");
    // The quotes keep a path with spaces in one piece. The string must be writable, as
    // `CreateProcessW` may change it.
    std::wstring line = L"\"" + std::wstring(self.data(), length) +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=" + wideFromUtf8(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &started) == 0)
        throw std::runtime_error("cannot start this program again");
    CloseHandle(started.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(started.hProcess);
}

OtherProcess::~OtherProcess() {
    kill();
    CloseHandle(processOf(handle_));
}

bool OtherProcess::endsWell(std::chrono::milliseconds bound) {
    if (ended_) return false;
    if (WaitForSingleObject(processOf(handle_), static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
        return false;
    ended_ = true;
    DWORD code = 1;
    return GetExitCodeProcess(processOf(handle_), &code) != 0 && code == 0;
}

void OtherProcess::kill() {
    if (ended_) return;
    TerminateProcess(processOf(handle_), 1);
    // `TerminateProcess` only starts the ending; after this wait the process is really gone.
    WaitForSingleObject(processOf(handle_), INFINITE);
    ended_ = true;
}

}  // namespace zn417::test
