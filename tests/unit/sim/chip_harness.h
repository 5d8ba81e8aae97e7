#pragma once
// Drives a ChipModel the way the pseudo-terminal endpoint does, on a fake clock.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/crc16.h"
#include "sim/chip_model.h"

namespace zn417::sim::test {

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct ChipHarness {
    explicit ChipHarness(ChipConfig config = {}) : chip(std::move(config)) {}

    void send(std::string_view text) { chip.receive(bytesOf(text), hostBaud, now); }
    void send(const Bytes& bytes) { chip.receive(bytes, hostBaud, now); }
    // Everything the chip has ready at this moment.
    std::string drain() {
        std::string all;
        for (;;) {
            Bytes part = chip.transmit(now);
            if (part.empty()) return all;
            all.append(part.begin(), part.end());
        }
    }
    void wait(std::chrono::milliseconds ms) { now += ms; }
    // One command line, as the tool sends it; returns what the chip answered.
    std::string command(std::string_view line) {
        drain();
        send(std::string(line) + "\n");
        return drain();
    }
    // Auto-baud at 9600, then the rate command twice; returns the answer to the second.
    std::string sync(unsigned rate) {
        hostBaud = 9600;
        send("U");
        drain();
        std::string rateCommand = "\nb " + std::to_string(rate) + "\n";
        send(rateCommand);
        drain();
        hostBaud = rate;
        send(rateCommand);
        return drain();
    }

    ChipModel chip;
    Clock::time_point now{};
    unsigned hostBaud = 9600;
};

// One XMODEM frame as a sender builds it.
inline Bytes xmodemFrame(std::uint8_t number, Bytes data, bool crc) {
    std::size_t size = data.size() <= 128 ? 128 : 1024;
    data.resize(size, 0x1A);
    Bytes frame;
    frame.reserve(size + 5);
    frame.push_back(static_cast<std::uint8_t>(size == 128 ? 0x01 : 0x02));
    frame.push_back(number);
    frame.push_back(static_cast<std::uint8_t>(255 - number));
    frame.insert(frame.end(), data.begin(), data.end());
    if (crc) {
        std::uint16_t value = crc16Xmodem(data.data(), data.size());
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    } else {
        std::uint8_t sum = 0;
        for (auto b : data) sum = static_cast<std::uint8_t>(sum + b);
        frame.push_back(sum);
    }
    return frame;
}

inline Bytes patternBytes(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed + (i >> 8)) & 0xFF);
    return data;
}

}  // namespace zn417::sim::test
