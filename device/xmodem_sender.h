#pragma once
// XMODEM-1K sender (1024-byte STX blocks, CRC-16 or 8-bit checksum at the
// receiver's choice), driven by a read function and a write function.
//
// The read function is asked for one byte at a time and returns what it got
// (empty = nothing within its time-out); the write function gets one whole frame,
// one EOT or one CAN per call. Either may throw; the exception leaves send().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "device/serial_port.h"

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
constexpr double REPLY_TIMEOUT = 60.0;  // handed to the read function, which may ignore it
}  // namespace xmodem

class XmodemSender {
  public:
    using Getc = std::function<Bytes(std::size_t size, double timeout)>;
    using Putc = std::function<void(const Bytes& data, double timeout)>;

    XmodemSender(Getc getc, Putc putc, std::uint8_t fill = xmodem::FILL);

    // Sends the rest of `image`; true when the receiver acknowledged every block,
    // the last one included, and the EOT. Each block is taken from the stream just
    // before its first write, so the stream's position tells how much of the image
    // went out. On failure, failure() says why.
    bool send(std::istream& image, int retry);
    const std::string& failure() const { return failure_; }

    // One block frame as it goes on the wire (1029 bytes with CRC, 1028 with the sum).
    static Bytes frame(std::uint8_t number, const std::uint8_t* data, bool crc);

  private:
    bool fail(std::string why, bool cancel);

    Getc getc_;
    Putc putc_;
    std::uint8_t fill_;
    std::string failure_;
};

}  // namespace zn417
