#pragma once
// The chips an eFuse flow works on outside the window: each port opened and
// synchronised the way a burn opens its port (device/port_session), and the
// chip's eFuse image read from it.
#include <memory>
#include <string>
#include <vector>

#include "device/message_queue.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"

namespace zn417 {

// One port, as a port row holds it; failure says why it has no link. The caller's
// thread owns it; while startEfuseChipPorts() runs, only that port's own thread
// touches its SerialPort, and link and failure are set once that thread has joined.
struct EfuseChipPort {
    std::string name;
    std::unique_ptr<SerialPort> port = std::make_unique<SerialPort>();
    std::unique_ptr<UART_IMP> link;
    Failure failure;  // none while the port has its link and its chip was read
};

// One entry a port name, nothing opened yet.
[[nodiscard]] std::vector<EfuseChipPort> efuseChipPorts(const std::vector<std::string>& names);

// The serial ports of `ports`, for opening them all before any chip is touched.
[[nodiscard]] std::vector<SerialPort*> serialPortsOf(std::vector<EfuseChipPort>& ports);

// A port's synchronised link, or why it has none.
struct ChipLink {
    std::unique_ptr<UART_IMP> link;
    Failure failure;  // none while there is a link
};

// Synchronises the chip on each open port, all at once, each on its own thread; a
// port that fails has no link and its failure instead (one entry a port). Thread i
// writes only entry i, and every thread has been joined when it returns; `queue`
// takes their events from all of them.
[[nodiscard]] std::vector<ChipLink> startChipLinks(const std::vector<SerialPort*>& ports,
                                                   unsigned baudrate, MessageQueue& queue);

// Synchronises the chips of ports that are open, all at once, each on its own
// thread (a sync takes about half a second, mostly waiting on the chip). A port
// that fails keeps its reason in `failure` and is closed.
void startEfuseChipPorts(std::vector<EfuseChipPort>& ports, unsigned baudrate, MessageQueue& queue);

// Reads the chip's eFuse image into ctrl (EfuseCtrl::readChip); a port without a
// link is left as it is. A read that fails leaves its reason in the port's `failure`.
void readChipEfuse(EfuseChipPort& port, EfuseCtrl& ctrl, const StopRequest& stop);

}  // namespace zn417
