#pragma once
// What a USB serial adapter does to the bytes it receives from the chip: it
// gathers them and hands them to the host only when a full packet's worth has
// come in or when its latency timer fires (every 16 ms by default on common
// adapters, unless the driver asks for low latency). The timer ticks at whole
// multiples of the latency on the caller's clock; a byte waits for the first tick
// after it came, so a lone byte (an XMODEM ACK) waits up to the whole latency.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zn417::sim {

class UsbLatencyHold {
  public:
    static constexpr std::size_t kPacketBytes = 62;  // payload of a full-speed packet

    explicit UsbLatencyHold(std::int64_t latencyNs) : latencyNs_(latencyNs) {}

    // Bytes that came off the line at nowNs.
    void take(const std::uint8_t* data, std::size_t size, std::int64_t nowNs);
    // How many of the held bytes (from the front) the host may have at nowNs.
    std::size_t ready(std::int64_t nowNs) const;
    const std::uint8_t* data() const { return held_.data() + head_; }
    // The host took n bytes from the front.
    void consume(std::size_t n);
    std::size_t size() const { return held_.size() - head_; }
    // When held bytes become ready by the timer (nullopt: nothing held).
    std::optional<std::int64_t> nextTickNs() const;

  private:
    std::int64_t latencyNs_;
    std::vector<std::uint8_t> held_;
    std::size_t head_ = 0;
    std::int64_t oldestNs_ = 0;  // when the oldest held byte came
};

}  // namespace zn417::sim
