#pragma once
// The receiving end of XMODEM-1K with CRC-16, as a chip's shell runs it: asks for CRC mode
// with "C" until the first frame comes, answers every frame with ACK or NAK, takes a
// repeated frame without writing it twice, and ends on EOT. Every wait is bounded: a frame
// that stalls is NAKed, a sender that goes away is given up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zn417::test {

std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes);

class XmodemReceiver {
  public:
    using Clock = std::chrono::steady_clock;
    // Writes one block's data at `offset`; false when it does not fit (the transfer is
    // cancelled).
    using Sink = std::function<bool(std::size_t offset, std::span<const std::uint8_t> data)>;

    struct Timing {
        std::chrono::milliseconds cInterval{500};
        std::chrono::milliseconds giveUpWaiting{60000};  // no frame at all
        std::chrono::milliseconds frameStall{1000};      // a frame that stops half-way
        std::chrono::milliseconds giveUpSilent{10000};   // the sender went away
        bool nakFirstEot = false;  // make sure of the end: NAK the first EOT, ACK the next
    };

    enum class State { Receiving, Done, Failed };

    XmodemReceiver(Sink sink, Timing timing, Clock::time_point start);

    // What goes back to the sender (ACK, NAK, "C", CAN CAN), possibly nothing.
    std::string receive(std::uint8_t byte, Clock::time_point now);
    std::string tick(Clock::time_point now);
    Clock::time_point nextEvent() const;

    State state() const { return state_; }
    std::size_t bytesWritten() const { return written_; }
    unsigned blocksAcked() const { return acked_; }
    unsigned naks() const { return naks_; }
    unsigned repeats() const { return repeats_; }  // a frame taken again (our ACK was late)

  private:
    Sink sink_;
    Timing timing_;
    State state_ = State::Receiving;
    std::vector<std::uint8_t> frame_;
    std::size_t frameSize_ = 0;  // 0: between frames
    std::uint8_t expected_ = 1;
    bool anyFrame_ = false;
    bool cancelSeen_ = false;
    bool eotSeen_ = false;
    unsigned errors_ = 0;
    unsigned acked_ = 0;
    unsigned naks_ = 0;
    unsigned repeats_ = 0;
    std::size_t written_ = 0;
    Clock::time_point lastByte_;
    Clock::time_point nextC_;
    Clock::time_point started_;

    std::string nak();
    std::string cancel();
    std::string frameComplete();
};

}  // namespace zn417::test
