#include "app/cli/stop_signal.h"

#include <atomic>
#include <csignal>

namespace zn417::cli {

namespace {

// Any thread may take the signal: a lock-free atomic is safe in the handler.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    gSignal.store(signal);
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return gSignal.load();
}

}  // namespace zn417::cli
