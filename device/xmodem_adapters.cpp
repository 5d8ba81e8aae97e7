// The XMODEM sender's read and write functions for a download job.
#include <fmt/format.h>

#include "device/port_error.h"
#include "device/uart_imp.h"
#include "device/xmodem_sender.h"

namespace zn417 {

Bytes DownloadJob::getc(std::size_t size, double timeout) {
    control_.checkStop();
    // The receiver's own answer, also to the last block and the EOT: only its ACK
    // shows that the chip took them. The sender says how long to wait (its answer
    // wait is the port's 1 s; shorter and longer while it waits for a quiet line).
    const double before = link_.UartSer.timeout();
    link_.UartSer.setTimeout(timeout);
    Bytes got;
    try {
        got = link_.UartSer.read(size);
    } catch (...) {
        link_.UartSer.setTimeout(before);
        throw;
    }
    link_.UartSer.setTimeout(before);
    return got;
}

void DownloadJob::putc(const Bytes& data, double /*timeout*/) {
    control_.checkStop();
    if (imageSize_ <= 0) throw FlowError(Failure(FailureKind::empty_image));
    auto position = static_cast<std::int64_t>(image_.tellg());
    if (position < 0) throw FlowError(Failure(FailureKind::image_read_error));
    int percent =
        static_cast<int>(static_cast<double>(position) / static_cast<double>(imageSize_) * 100.0);
    if (percent != progress_) {
        progress_ = percent;
        if (percent % 5 == 0) link_.PutMessage2UI(PortEventName::ProcessBarVal, percent);
    }
    if (!transferStarted_) {
        transferStarted_ = true;
        transferStart_ = std::chrono::steady_clock::now();
    }
    link_.UartSer.write(data);
}

}  // namespace zn417
