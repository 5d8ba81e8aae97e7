/*
 * Takes an XMODEM transfer one byte at a time, gathers frames, checks them and passes good data to
 * a sink, returning the bytes to send back. It does no input or output and reads no clock: the
 * owner feeds receive(), and calls tick() when the time from nextEvent() comes. Both work on the
 * same frame buffer, error count and timestamps.
 */
#include "tests/emulated_chip/xmodem_receiver.h"

namespace zn417::test {

namespace {
constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
// Counts errors in a row: ten are answered with NAK, the eleventh cancels.
constexpr unsigned kMaxErrors = 10;
}  // namespace

// Works from the top bit down, starting at 0. The single byte 0x01 reaches 0x8000 after seven
// shifts, and the eighth leaves 0x1021.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

XmodemReceiver::XmodemReceiver(Sink sink, Timing timing, Clock::time_point start)
    : sink_(std::move(sink)), timing_(timing), lastByte_(start), nextC_(start), started_(start) {}

// Drops the partial frame, so the sender has to repeat it from its first byte. A good frame resets
// errors_ but not naks_.
std::string XmodemReceiver::nak() {
    frameSize_ = 0;
    frame_.clear();
    ++naks_;
    if (++errors_ > kMaxErrors) return cancel();
    return std::string(1, static_cast<char>(NAK));
}

std::string XmodemReceiver::cancel() {
    state_ = State::Failed;
    return std::string(2, static_cast<char>(CAN));
}

std::string XmodemReceiver::receive(std::uint8_t byte, Clock::time_point now) {
    if (state_ != State::Receiving) return {};
    lastByte_ = now;
    if (frameSize_ == 0) {
        if (byte == STX || byte == SOH) {
            // Three header bytes, the data and two CRC bytes: 1029 for STX, 133 for SOH.
            frameSize_ = 3 + (byte == STX ? 1024 : 128) + 2;
            frame_.assign(1, byte);
            anyFrame_ = true;
            cancelSeen_ = false;
            return {};
        }
        if (byte == EOT && anyFrame_) {
            if (timing_.nakFirstEot && !eotSeen_) {
                eotSeen_ = true;
                return std::string(1, static_cast<char>(NAK));
            }
            state_ = State::Done;
            return std::string(1, static_cast<char>(ACK));
        }
        // One CAN may be noise, so it takes a second to fail the transfer; a frame start in
        // between clears the first.
        if (byte == CAN) {
            if (cancelSeen_) state_ = State::Failed;
            cancelSeen_ = true;
            return {};
        }
        return {};  // line noise between frames
    }
    frame_.push_back(byte);
    if (frame_.size() < frameSize_) return {};
    return frameComplete();
}

std::string XmodemReceiver::frameComplete() {
    std::size_t dataSize = frameSize_ - 5;
    std::uint8_t number = frame_[1];
    std::span<const std::uint8_t> data(frame_.data() + 3, dataSize);
    std::uint16_t crc =
        static_cast<std::uint16_t>(frame_[3 + dataSize] << 8 | frame_[4 + dataSize]);
    // The third byte is the complement of the block number: block 1 comes as 0x01 0xFE, which add
    // up to 0xFF.
    if (static_cast<std::uint8_t>(number + frame_[2]) != 0xFF || crc16Xmodem(data) != crc)
        return nak();
    frameSize_ = 0;
    // The casts let numbers wrap: when 0 is expected, 255 is the repeat. acked_ > 0 keeps a block
    // 0 at the very start from passing as one.
    if (number == static_cast<std::uint8_t>(expected_ - 1) && acked_ > 0) {
        frame_.clear();
        errors_ = 0;
        ++repeats_;
        return std::string(1, static_cast<char>(ACK));  // our ACK was lost: take it again
    }
    if (number != expected_) return cancel();  // out of step: nothing sensible to do
    // The data is stored before the ACK, so an acknowledged block is one the sink accepted.
    bool fits = sink_(written_, data);
    frame_.clear();
    if (!fits) return cancel();
    written_ += dataSize;
    ++expected_;
    ++acked_;
    errors_ = 0;
    return std::string(1, static_cast<char>(ACK));
}

std::string XmodemReceiver::tick(Clock::time_point now) {
    if (state_ != State::Receiving) return {};
    if (!anyFrame_ && frameSize_ == 0) {
        if (now - started_ >= timing_.giveUpWaiting) return cancel();
        if (now >= nextC_) {
            nextC_ = now + timing_.cInterval;
            return "C";
        }
        return {};
    }
    if (frameSize_ != 0 && now - lastByte_ >= timing_.frameStall) {
        // Restarts the silence clock, so the sender gets the full giveUpSilent time to answer the
        // NAK.
        lastByte_ = now;
        return nak();
    }
    if (now - lastByte_ >= timing_.giveUpSilent) return cancel();
    return {};
}

// Mirrors the branches of tick(); a wait changed in one must change in the other, or the owner
// wakes at the wrong time.
XmodemReceiver::Clock::time_point XmodemReceiver::nextEvent() const {
    if (!anyFrame_ && frameSize_ == 0) return std::min(nextC_, started_ + timing_.giveUpWaiting);
    if (frameSize_ != 0) return lastByte_ + timing_.frameStall;
    return lastByte_ + timing_.giveUpSilent;
}

}  // namespace zn417::test
