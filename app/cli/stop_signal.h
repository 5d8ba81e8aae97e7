#pragma once
// Ctrl-C and SIGTERM during a burn: the first one asks the run to stop cleanly
// (jobs aborted, chips' receivers cancelled, results recorded); a second one
// ends the process at once.
namespace zn417::cli {

// Installs the handlers for the rest of the process's life.
void catchStopSignals();
// The signal that asked to stop (SIGINT, SIGTERM), or 0.
int stopSignal();
// The exit status of a run stopped by `signal`: 128 + its number.
inline int exitCodeOfSignal(int signal) {
    return 128 + signal;
}

}  // namespace zn417::cli
