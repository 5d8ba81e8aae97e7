// The XMODEM sender's read and write functions for a download job.
#include <fmt/format.h>

#include "device/port_error.h"
#include "device/uart_imp.h"
#include "device/xmodem_sender.h"

namespace zn417 {

Bytes UART_IMP::getc(std::size_t size, double timeout) {
    checkStop();
    // The receiver's own answer, also to the last block and the EOT: only its ACK
    // shows that the chip took them. The sender says how long to wait (its answer
    // wait is the port's 1 s; shorter and longer while it waits for a quiet line).
    const double before = UartSer.timeout();
    UartSer.setTimeout(timeout);
    Bytes got;
    try {
        got = UartSer.read(size);
    } catch (...) {
        UartSer.setTimeout(before);
        throw;
    }
    UartSer.setTimeout(before);
    return got;
}

void UART_IMP::putc(const Bytes& data, double /*timeout*/) {
    checkStop();
    if (FwSize <= 0) throw FlowError("empty image");
    auto position = static_cast<std::int64_t>(FwStream.tellg());
    if (position < 0) throw FlowError("image read error");
    int percent =
        static_cast<int>(static_cast<double>(position) / static_cast<double>(FwSize) * 100.0);
    if (percent != CurProgressVal) {
        CurProgressVal = percent;
        if (percent % 5 == 0) PutMessage2UI(PortEventName::ProcessBarVal, percent);
    }
    if (!transferStarted_) {
        transferStarted_ = true;
        transferStart_ = std::chrono::steady_clock::now();
    }
    UartSer.write(data);
}

}  // namespace zn417
