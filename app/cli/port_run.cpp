#include "app/cli/port_run.h"

#include <exception>

#include "app/cli/failure_text.h"
#include "app/cli/stop_signal.h"
#include "device/chip_mac.h"
#include "device/port_session.h"
#include "store/console.h"

namespace zn417::cli {

void setUpPort(PortRun& run, int id, const BurnSetup& setup) {
    if (stopSignal() != 0) {
        run.reason = "stopped before the port was opened";
        return;
    }
    try {
        run.link = startPortSession(*run.port, setup.baud, id, *setup.queue);
    } catch (const std::exception& e) {
        run.reason = failureText(e);
        return;
    }
    if (setup.trace) {
        try {
            run.wifiMac1 = readWifiMac1(*run.link);
        } catch (const std::exception& e) {
            consoleLine(std::string("WIFI_MAC1 not read: ") + e.what());
        }
    }
    if (stopSignal() != 0) {
        run.reason = "stopped";
        return;
    }
    if (run.link->XmodemStartDownload(*setup.plan)) {
        run.started = true;
    } else {
        run.reason = run.link->JobFailText();
    }
}

void stopJobs(std::vector<std::unique_ptr<PortRun>>& runs, Clock::time_point since) {
    constexpr auto kGrace = std::chrono::seconds(3);
    // A job that writes a chip's kept areas back after the erase gets longer: the
    // areas would otherwise be left only in their files.
    constexpr auto kWriteBackGrace = std::chrono::seconds(30);
    for (auto& run : runs) {
        if (!run->setupJoined || !run->started || run->finished) continue;
        run->link->AbortJob();
        const auto grace = run->link->WritingBackKeptAreas() ? kWriteBackGrace : kGrace;
        if (Clock::now() - since > grace && run->port->isOpen()) run->port->close();
    }
}

}  // namespace zn417::cli
