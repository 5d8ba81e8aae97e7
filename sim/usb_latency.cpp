/*
 * Queues bytes behind a moving head index and releases them by packet or by timer.
 */
#include "sim/usb_latency.h"

#include <algorithm>

namespace zn417::sim {

void UsbLatencyHold::take(const std::uint8_t* data, std::size_t size, std::int64_t nowNs) {
    if (size == 0) return;
    if (this->size() == 0) oldestNs_ = nowNs;
    held_.insert(held_.end(), data, data + size);
}

std::optional<std::int64_t> UsbLatencyHold::nextTickNs() const {
    if (size() == 0) return std::nullopt;
    if (latencyNs_ <= 0) return oldestNs_;
    // At 16 ms latency, a byte from 5 ms waits until 16 ms, one from exactly 16 ms until 32 ms.
    return (oldestNs_ / latencyNs_ + 1) * latencyNs_;
}

std::size_t UsbLatencyHold::ready(std::int64_t nowNs) const {
    const auto tick = nextTickNs();
    if (!tick) return 0;
    if (nowNs >= *tick) return size();
    return size() / kPacketBytes * kPacketBytes;  // full packets go at once
}

void UsbLatencyHold::consume(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == held_.size()) {
        held_.clear();
        head_ = 0;
    } else if (head_ > 4096 && head_ * 2 > held_.size()) {
        // Erasing only when the spent part exceeds half means fewer bytes are moved than were
        // consumed.
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

}  // namespace zn417::sim
