#pragma once
// How long each phase of a port's last synchronisation and burn took, for the
// production trace. Seconds; 0 for a phase that did not run.
namespace zn417 {

struct PhaseTimes {
    double sync = 0.0;      // auto-baud and switch to the working rate
    double backup = 0.0;    // kept areas saved in meta mode, and the reboot
    double erase = 0.0;     // "f erase"
    double transfer = 0.0;  // first XMODEM block to the acknowledged end
    double restore = 0.0;   // kept areas written back
    double verify = 0.0;    // "f dump" and the comparison
};

}  // namespace zn417
