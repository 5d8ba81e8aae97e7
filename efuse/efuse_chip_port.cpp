#include "efuse/efuse_chip_port.h"

#include <thread>

#include "device/failure_reason.h"
#include "device/port_session.h"

namespace zn417 {

std::vector<EfuseChipPort> efuseChipPorts(const std::vector<std::string>& names) {
    std::vector<EfuseChipPort> ports(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ports[i].name = names[i];
    return ports;
}

// The pointers are borrowed: the entries keep ownership and must outlive their use.
std::vector<SerialPort*> serialPortsOf(std::vector<EfuseChipPort>& ports) {
    std::vector<SerialPort*> out;
    for (EfuseChipPort& p : ports) out.push_back(p.port.get());
    return out;
}

std::vector<ChipLink> startChipLinks(const std::vector<SerialPort*>& ports, unsigned baudrate,
                                     MessageQueue& queue) {
    std::vector<ChipLink> links(ports.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&, i] {
            Failure why = caughtFailure([&] {
                links[i].link = startPortSession(*ports[i], baudrate, static_cast<int>(i), queue);
            });
            if (why.failed())
                links[i].failure = Failure(FailureKind::port_open_failed, {std::move(why)});
        });
    }
    for (auto& thread : threads) thread.join();
    return links;
}

void startEfuseChipPorts(std::vector<EfuseChipPort>& ports, unsigned baudrate,
                         MessageQueue& queue) {
    auto links = startChipLinks(serialPortsOf(ports), baudrate, queue);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].link = std::move(links[i].link);
        ports[i].failure = std::move(links[i].failure);
    }
}

void readChipEfuse(EfuseChipPort& port, EfuseCtrl& ctrl, const StopRequest& stop) {
    if (!port.link) return;
    Failure why = caughtFailure([&] {
        EfuseCtrl::Progress progress;
        progress.tally.stopRequested = stop;
        ctrl.readChip(*port.link, port.name, &progress);
    });
    if (why.failed()) port.failure = Failure(FailureKind::efuse_read_failed, {std::move(why)});
}

}  // namespace zn417
