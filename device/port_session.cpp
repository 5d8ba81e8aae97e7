#include "device/port_session.h"

#include <fmt/format.h>
#include <chrono>
#include <thread>

#include "device/baud_rates.h"
#include "store/console.h"

namespace zn417 {

void openPortAtRate(SerialPort& port, const std::string& name, unsigned baudrate) {
    // A rate no chip runs is refused before the port is touched.
    const unsigned rate = parseBaudrate(std::to_string(baudrate));
    consoleLine(fmt::format("open {}", rate));
    port.setBaudrate(rate);
    port.setTimeout(1.0);
    port.open(name);
}

std::unique_ptr<UART_IMP> startPortSession(SerialPort& port, unsigned baudrate, int id,
                                           MessageQueue& queue, bool fallBack) {
    try {
        auto link = std::make_unique<UART_IMP>(port, id, queue);
        link->UartBaudrate = baudrate;
        consoleLine("call cmd iap function");
        link->UartSyncPort();
        consoleLine("sleep 100 ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // With the rate fallback the port's burn switches the chip, to the rate its socket
        // holds: a chip switched to a rate its line garbles may be out of reach for good.
        if (!fallBack) link->UartSyncBaudrate(link->UartBaudrate);
        return link;
    } catch (...) {
        try {
            port.close();
        } catch (...) {  // a failing close changes nothing here
        }
        throw;
    }
}

std::unique_ptr<UART_IMP> openPortSession(SerialPort& port, const std::string& name,
                                          unsigned baudrate, int id, MessageQueue& queue) {
    openPortAtRate(port, name, baudrate);
    return startPortSession(port, baudrate, id, queue);
}

}  // namespace zn417
