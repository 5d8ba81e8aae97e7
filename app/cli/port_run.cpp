#include "app/cli/port_run.h"

#include <exception>

#include "app/cli/failure_text.h"
#include "app/cli/stop_signal.h"
#include "device/failure_reason.h"
#include "device/port_session.h"
#include "store/console.h"

namespace zn417::cli {

std::string PortRun::reason() const {
    return portFailed ? StepFailure{failure, true}.resultText() : failure.english();
}

void setUpPort(PortRun& run, int id, const BurnSetup& setup) {
    if (stopSignal() != 0) {
        run.failure = Failure(FailureKind::stopped_before_port_opened);
        return;
    }
    const StepFailure opened = stepFailureOf([&] {
        run.link =
            startPortSession(*run.port, setup.baud, id, *setup.queue, setup.plan->rateFallback);
    });
    if (opened.failed()) {
        run.failure = opened.failure;
        run.portFailed = opened.ofThePort;
        return;
    }
    run.job = std::make_unique<PortJob>(*run.link);
    if (setup.mac2 != nullptr) {
        run.mac2 = std::make_unique<Mac2Assignment>(*setup.mac2, run.name);
        run.job->setChipStep(run.mac2.get());
    }
    if (setup.trace) run.job->readChip();
    if (stopSignal() != 0) {
        run.failure = Failure(FailureKind::stopped);
        return;
    }
    run.failure = run.job->start(*setup.plan, setup.trace);
    run.started = !run.failure.failed();
}

void stopJobs(std::vector<std::unique_ptr<PortRun>>& runs) {
    for (auto& run : runs) {
        // Testing setupJoined first keeps this loop off fields that a set-up thread may still be
        // writing.
        if (!run->setupJoined || !run->started || run->finished) continue;
        SerialPort& port = *run->port;
        run->job->stopSettled([&port] { port.close(); });
    }
}

}  // namespace zn417::cli
