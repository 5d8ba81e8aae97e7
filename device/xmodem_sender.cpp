#include "device/xmodem_sender.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "device/crc16.h"

namespace zn417 {

using namespace xmodem;

XmodemSender::XmodemSender(Getc getc, Putc putc, std::uint8_t fill, Now now)
    : getc_(std::move(getc)), putc_(std::move(putc)), fill_(fill), now_(std::move(now)) {}

double XmodemSender::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

namespace {
bool isReceiverAnswer(std::uint8_t byte) {
    return byte == ACK || byte == NAK || byte == CAN;
}
}  // namespace

bool XmodemSender::fail(Failure why, bool cancel) {
    failure_ = std::move(why);
    if (cancel) {  // the receiver leaves its wait at once instead of timing out
        putc_(Bytes{CAN}, REPLY_TIMEOUT);
        putc_(Bytes{CAN}, REPLY_TIMEOUT);
    }
    return false;
}

std::optional<std::uint8_t> XmodemSender::awaitAnswer(double onTheWire) {
    const double deadline = now_() + onTheWire + REPLY_TIMEOUT;
    for (;;) {
        const double left = deadline - now_();
        if (left <= 0) return std::nullopt;
        Bytes got = getc_(1, left);
        if (got.empty()) return std::nullopt;
        // A receiver that sent its opening "C" once more before the first block
        // reached it: not an answer.
        if (got[0] == CRC_REQUEST) continue;
        return got[0];
    }
}

bool XmodemSender::settle(double lateWindow) {
    const double limit = now_() + SETTLE_LIMIT_SECONDS;
    for (;;) {
        const double window = owed_ > 0 ? lateWindow : QUIET_SECONDS;
        const double left = limit - now_();
        if (left <= 0) return false;
        const double wait = std::min(window, left);
        Bytes got = getc_(1, wait);
        if (got.empty()) return wait >= window;
        if (isReceiverAnswer(got[0]) && owed_ > 0) {
            --owed_;
            if (got[0] == ACK) ++lateAcks_;
        }
    }
}

XmodemSender::Outcome XmodemSender::deliver(const Bytes& frame, int retry, int& errors) {
    owed_ = 0;
    lateAcks_ = 0;
    for (;;) {
        putc_(frame, REPLY_TIMEOUT);
        ++owed_;
        const std::optional<std::uint8_t> answer =
            awaitAnswer(wireTime_ ? wireTime_(frame.size()) : 0.0);
        // Only a receiver's answer (ACK, NAK, CAN) answers a copy; another byte (the rest
        // of a line the chip was still writing, noise) is no answer, and the copy's own
        // answer is still to come.
        if (answer && isReceiverAnswer(*answer) && owed_ > 0) --owed_;
        if (answer == ACK) {
            errors = 0;
            // The receiver answers every copy it gets: answers still owed for earlier
            // copies of this frame must not be taken for the next frame's.
            if (owed_ > 0 && !settle(LATE_ANSWER_SECONDS)) return Outcome::NotQuiet;
            unanswered_ = owed_;
            owed_ = 0;
            return Outcome::Acknowledged;
        }
        if (++errors > retry) return Outcome::Refused;
        // What the receiver still sends about this copy (a late ACK among it) is
        // dropped, so that the next answer can only be about the next copy.
        if (!settle(QUIET_SECONDS)) return Outcome::NotQuiet;
    }
}

bool XmodemSender::send(std::istream& image, int retry, std::optional<std::uint8_t> request) {
    failure_ = {};
    lineFailure_ = false;
    unanswered_ = 0;
    // Start handshake: NAK asks for the checksum, "C" for CRC-16.
    bool crc = false;
    if (request) {
        crc = *request != NAK;
    } else {
        int errors = 0;
        bool cancelSeen = false;
        for (;;) {
            Bytes reply = getc_(1, REPLY_TIMEOUT);
            if (!reply.empty()) {
                std::uint8_t c = reply[0];
                if (c == NAK || c == CRC_REQUEST) {
                    crc = c == CRC_REQUEST;
                    break;
                }
                if (c == CAN) {
                    if (cancelSeen) return fail(Failure(FailureKind::receiver_cancelled), false);
                    cancelSeen = true;
                } else if (c == EOT) {
                    return fail(Failure(FailureKind::receiver_refused), false);
                }
            }
            if (++errors > retry) return fail(Failure(FailureKind::receiver_not_started), true);
        }
    }

    // What a refusal adds when the receiver's acknowledgements came late.
    const auto late = [this]() -> Failure::Value {
        if (lateAcks_ == 0) return "";
        return Failure(FailureKind::acknowledged_late);
    };
    int errors = 0;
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
        switch (deliver(out, retry, errors)) {
            case Outcome::Acknowledged:
                break;
            case Outcome::Refused:
                lineFailure_ = true;
                return fail(Failure(FailureKind::block_not_acknowledged,
                                    {std::to_string(blocks), std::to_string(retry + 1), late()}),
                            true);
            case Outcome::NotQuiet:
                return fail(Failure(FailureKind::block_line_busy, {std::to_string(blocks)}), true);
        }
        ++number;  // wraps from 255 to 0
    }

    // The EOT's ACK is the last word: it comes from a line on which every block's
    // answers are in.
    switch (deliver(Bytes{EOT}, retry, errors)) {
        case Outcome::Acknowledged:
            return true;
        case Outcome::Refused:
            lineFailure_ = true;
            return fail(Failure(FailureKind::end_not_acknowledged, {late()}), true);
        case Outcome::NotQuiet:
            break;
    }
    return fail(Failure(FailureKind::end_line_busy), true);
}

}  // namespace zn417
