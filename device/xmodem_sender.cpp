#include "device/xmodem_sender.h"

#include <array>
#include <utility>

#include "device/crc16.h"

namespace zn417 {

using namespace xmodem;

XmodemSender::XmodemSender(Getc getc, Putc putc, std::uint8_t fill)
    : getc_(std::move(getc)), putc_(std::move(putc)), fill_(fill) {}

Bytes XmodemSender::frame(std::uint8_t number, const std::uint8_t* data, bool crc) {
    Bytes out;
    out.reserve(3 + BLOCK_SIZE + 2);
    out.push_back(STX);
    out.push_back(number);
    out.push_back(static_cast<std::uint8_t>(0xFF - number));
    out.insert(out.end(), data, data + BLOCK_SIZE);
    if (crc) {
        std::uint16_t sum = crc16Xmodem(data, BLOCK_SIZE);
        out.push_back(static_cast<std::uint8_t>(sum >> 8));
        out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    } else {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
        out.push_back(sum);
    }
    return out;
}

bool XmodemSender::fail(std::string why, bool cancel) {
    failure_ = std::move(why);
    if (cancel) {  // the receiver leaves its wait at once instead of timing out
        putc_(Bytes{CAN}, REPLY_TIMEOUT);
        putc_(Bytes{CAN}, REPLY_TIMEOUT);
    }
    return false;
}

bool XmodemSender::send(std::istream& image, int retry) {
    failure_.clear();
    // Start handshake: NAK asks for the checksum, "C" for CRC-16.
    int errors = 0;
    bool cancelSeen = false;
    bool crc = false;
    for (;;) {
        Bytes reply = getc_(1, REPLY_TIMEOUT);
        if (!reply.empty()) {
            std::uint8_t c = reply[0];
            if (c == NAK || c == CRC_REQUEST) {
                crc = c == CRC_REQUEST;
                break;
            }
            if (c == CAN) {
                if (cancelSeen) return fail("the receiver cancelled the transfer", false);
                cancelSeen = true;
            } else if (c == EOT) {
                return fail("the receiver refused the transfer", false);
            }
        }
        if (++errors > retry) return fail("the receiver did not start the transfer", true);
    }

    errors = 0;
    std::uint8_t number = 1;
    std::size_t blocks = 0;
    std::array<std::uint8_t, BLOCK_SIZE> block{};
    for (;;) {
        image.read(reinterpret_cast<char*>(block.data()), BLOCK_SIZE);
        std::size_t got = static_cast<std::size_t>(image.gcount());
        // A short read leaves eof/fail set; clear them so that the position stays
        // readable (it is the count of image bytes taken).
        if (!image) image.clear();
        if (got == 0) break;
        for (std::size_t i = got; i < BLOCK_SIZE; ++i) block[i] = fill_;
        Bytes out = frame(number, block.data(), crc);
        ++blocks;
        // Every block, the last one too, counts only once the receiver has ACKed it.
        for (;;) {
            putc_(out, REPLY_TIMEOUT);
            Bytes reply = getc_(1, REPLY_TIMEOUT);
            if (!reply.empty() && reply[0] == ACK) {
                errors = 0;
                break;
            }
            if (++errors > retry) {
                return fail("block " + std::to_string(blocks) + " not acknowledged after " +
                                std::to_string(retry + 1) + " sends",
                            true);
            }
        }
        ++number;  // wraps from 255 to 0
    }

    for (;;) {
        putc_(Bytes{EOT}, REPLY_TIMEOUT);
        Bytes reply = getc_(1, REPLY_TIMEOUT);
        if (!reply.empty() && reply[0] == ACK) return true;
        if (++errors > retry) return fail("end of transfer not acknowledged", true);
    }
}

}  // namespace zn417
