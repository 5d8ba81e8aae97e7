// Ctrl-C (SIGINT) and Ctrl-Break, closing the console, log-off or shut-down (SIGTERM)
// through the console's control handler: the first asks the run to stop cleanly,
// a second is left to the default handler, which ends the process.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "app/cli/stop_signal.h"

namespace zn417::cli {

namespace {

std::atomic<int> gSignal{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    int expected = 0;
    return gSignal.compare_exchange_strong(expected, event == CTRL_C_EVENT ? SIGINT : SIGTERM)
               ? TRUE
               : FALSE;
}

}  // namespace

void catchStopSignals() {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopSignal() {
    return gSignal.load();
}

}  // namespace zn417::cli
