#include "efuse/efuse_chip_port.h"

#include <exception>
#include <thread>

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

void startEfuseChipPorts(std::vector<EfuseChipPort>& ports, unsigned baudrate,
                         MessageQueue& queue) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&ports, &queue, baudrate, i] {
            EfuseChipPort& p = ports[i];
            try {
                p.link = startPortSession(*p.port, baudrate, static_cast<int>(i), queue);
            } catch (const std::exception& e) {
                p.error = std::string("open: ") + e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

bool readChipEfuse(EfuseChipPort& port, EfuseCtrl& ctrl, const StopRequest& stop) {
    if (!port.link) return false;
    try {
        EfuseCtrl::Progress progress;
        progress.tally.stopRequested = stop;
        ctrl.readChip(*port.link, port.name, &progress);
    } catch (const std::exception& e) {
        port.error = std::string("eFuse read: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace zn417
