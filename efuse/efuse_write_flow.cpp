#include "efuse/efuse_write_flow.h"

#include <exception>
#include <string>

namespace zn417 {

namespace {
struct EndEvent {
    MessageQueue& queue;
    ~EndEvent() { queue.post(PortEvent{0, "Write Setting to e-Fuse end", 0}); }
};
}  // namespace

std::optional<ChipReport> EfuseWriteThreadFunc(EfuseCtrl& ctrl,
                                               const std::optional<EfusePort>& firstOpenPort,
                                               MessageQueue& MessQueue, const ErrorBox& box) {
    if (!firstOpenPort) {
        showBox(box, "错误", "没有开打任何串口");
        return std::nullopt;
    }
    const EfusePort& port = *firstOpenPort;
    MessQueue.post(PortEvent{0, "Write Setting to e-Fuse start", 0});
    const EndEvent end{MessQueue};

    ChipReport report;
    report.port = port.name;
    EfuseCtrl::Progress progress;
    try {
        ctrl.writeAll(*port.link, &progress);
        report.tally = progress.tally;
        report.completed = true;
        if (report.tally.unansweredWrites != 0) {
            report.error =
                port.name + ": " + std::to_string(report.tally.unansweredWrites) +
                " register writes were not acknowledged; the eFuse may not hold the whole image";
            showBox(box, "错误", port.name + ": " + report.error);
        }
    } catch (const std::exception& e) {
        report.tally = progress.tally;
        const std::string where =
            progress.offset >= EFUSE_SIZE
                ? std::string("after the last image byte, switching the supply off")
                : "at image byte " + std::to_string(progress.offset) + " of " +
                      std::to_string(EFUSE_SIZE);
        report.error = "eFuse write stopped " + where + " (" +
                       std::to_string(report.tally.bitsProgrammed) +
                       " bits programmed): " + e.what() + "; " +
                       switchSupplyOffAfterFailure(*port.link, report.tally);
        showBox(box, "错误", port.name + ": " + report.error);
    }
    return report;
}

}  // namespace zn417
