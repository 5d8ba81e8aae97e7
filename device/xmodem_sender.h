#pragma once
// XMODEM-1K sender (1024-byte STX blocks, CRC-16 or 8-bit checksum at the
// receiver's choice), driven by a read function, a write function and a clock.
//
// The read function is asked for one byte at a time and returns what arrived
// within the time-out it is given (empty = nothing); the write function gets one
// whole frame, one EOT or one CAN per call. Either may throw; the exception
// leaves send().
//
// An ACK carries no block number, so the sender makes sure that every ACK it
// counts belongs to the frame it has just written: it waits for the line to fall
// quiet before it sends a frame again, and it goes on to the next block (or ends
// the transfer) only once the receiver has answered every copy of the frame that
// it was sent, or has been quiet long enough that a late answer is ruled out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "device/serial_port.h"
#include "store/failure.h"

namespace zn417 {

namespace xmodem {
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t CRC_REQUEST = 0x43;  // "C"
constexpr std::uint8_t FILL = 0x1A;
constexpr std::size_t BLOCK_SIZE = 1024;
// The wait for the receiver's answer to one frame, and for each byte of the
// start handshake: the port's read time-out during a transfer.
constexpr double REPLY_TIMEOUT = 1.0;
// The line counts as quiet after this long without a byte (before a frame is sent again).
constexpr double QUIET_SECONDS = 0.1;
// Answers still owed for earlier copies of an acknowledged frame are awaited until
// the line has been quiet this long; a chip that answers later is taken as not answering.
constexpr double LATE_ANSWER_SECONDS = 4.0;
// No single wait for quiet lasts longer, however much the receiver keeps sending.
constexpr double SETTLE_LIMIT_SECONDS = 10.0;
}  // namespace xmodem

class XmodemSender {
  public:
    using Getc = std::function<Bytes(std::size_t size, double timeout)>;
    using Putc = std::function<void(const Bytes& data, double timeout)>;
    using Now = std::function<double()>;  // seconds on a steady clock

    XmodemSender(Getc getc, Putc putc, std::uint8_t fill = xmodem::FILL, Now now = steadySeconds);

    // Sends the rest of `image`; true when the receiver acknowledged every block,
    // the last one included, and the EOT. Each block is taken from the stream just
    // before its first write, so the stream's position tells how much of the image
    // went out. `request` is the receiver's opening "C" or NAK when the caller has
    // already read it: the first block then goes out at once. On failure,
    // failure() says why.
    [[nodiscard]] bool send(std::istream& image, int retry,
                            std::optional<std::uint8_t> request = std::nullopt);
    [[nodiscard]] const Failure& failure() const { return failure_; }
    // The last send failed on the line: a block or the EOT went unacknowledged over the
    // retry bound (NAKs, time-outs, noise), as a line that damages data at this rate does.
    [[nodiscard]] bool lineFailure() const { return lineFailure_; }
    // Copies of the last frame the receiver never answered. After the EOT they
    // reached a chip that had already left its receiver: its shell holds them as
    // the start of a command line.
    [[nodiscard]] int unansweredCopies() const { return unanswered_; }

    // One block frame as it goes on the wire (1029 bytes with CRC, 1028 with the sum).
    [[nodiscard]] static Bytes frame(std::uint8_t number, const std::uint8_t* data, bool crc);

    [[nodiscard]] static double steadySeconds();

    // The time `bytes` take to cross the line: the answer to a frame is waited for
    // from when the frame has left (a write returns once the bytes are in the driver;
    // a 1029-byte frame takes 1.07 s at 9600, longer than the answer wait itself).
    // Without it a frame counts as gone at once.
    using WireTime = std::function<double(std::size_t bytes)>;
    void setWireTime(WireTime wireTime) { wireTime_ = std::move(wireTime); }

  private:
    enum class Outcome { Acknowledged, Refused, NotQuiet };
    [[nodiscard]] Outcome deliver(const Bytes& frame, int retry, int& errors);
    [[nodiscard]] std::optional<std::uint8_t> awaitAnswer(double onTheWire);
    [[nodiscard]] bool settle(double lateWindow);
    [[nodiscard]] bool fail(Failure why, bool cancel);

    Getc getc_;
    Putc putc_;
    std::uint8_t fill_;
    Now now_;
    WireTime wireTime_;
    Failure failure_;
    bool lineFailure_ = false;
    int owed_ = 0;      // copies of the current frame the receiver has not answered yet
    int lateAcks_ = 0;  // ACKs of the current frame that came only after the wait
    int unanswered_ = 0;
};

}  // namespace zn417
