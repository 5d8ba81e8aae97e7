#include "efuse/efuse_chip_port.h"

#include <exception>
#include <thread>

#include "device/failure_reason.h"
#include "device/port_session.h"

namespace zn417 {

std::vector<EfuseChipPort> efuseChipPorts(const std::vector<std::string>& names) {
    std::vector<EfuseChipPort> ports(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ports[i].name = names[i];
    return ports;
}

std::vector<SerialPort*> serialPortsOf(std::vector<EfuseChipPort>& ports) {
    std::vector<SerialPort*> out;
    for (EfuseChipPort& p : ports) out.push_back(p.port.get());
    return out;
}

std::vector<std::unique_ptr<UART_IMP>> startChipLinks(const std::vector<SerialPort*>& ports,
                                                      unsigned baudrate, MessageQueue& queue,
                                                      std::vector<std::string>& errors) {
    std::vector<std::unique_ptr<UART_IMP>> links(ports.size());
    errors.assign(ports.size(), "");
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                links[i] = startPortSession(*ports[i], baudrate, static_cast<int>(i), queue);
            } catch (const std::exception& e) {
                errors[i] = std::string("open: ") + e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return links;
}

void startEfuseChipPorts(std::vector<EfuseChipPort>& ports, unsigned baudrate,
                         MessageQueue& queue) {
    std::vector<std::string> errors;
    auto links = startChipLinks(serialPortsOf(ports), baudrate, queue, errors);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].link = std::move(links[i]);
        ports[i].failure = Failure::parse(errors[i]);
    }
}

void readChipEfuse(EfuseChipPort& port, EfuseCtrl& ctrl, const StopRequest& stop) {
    if (!port.link) return;
    const std::string why = failureReason([&] {
        EfuseCtrl::Progress progress;
        progress.tally.stopRequested = stop;
        ctrl.readChip(*port.link, port.name, &progress);
    });
    if (!why.empty()) port.failure = Failure::parse("eFuse read: " + why);
}

}  // namespace zn417
