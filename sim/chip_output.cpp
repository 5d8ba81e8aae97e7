/*
 * Replies enter a queue of segments through the send methods and leave it as bytes through
 * transmit. Each send method writes its reply, or the start of an endless one, to the wire log
 * first, so the log also holds replies that a silent or cut line never delivers. A new segment is
 * released no earlier than the one before it, tracked in lastRelease_, which lets transmit look
 * only at the front of the queue. The rate is fixed when a segment is queued and compared with the
 * host's rate when its bytes go out.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <utility>

#include "sim/chip_text.h"
#include "sim/uart_rates.h"

// The UART's output side: queued replies released on the clock, garbled at a mismatched
// rate, dropped or corrupted by faults, and the hostile endless line generated as it goes.

namespace zn417::sim {

namespace {

// The pattern has 33 characters and fillerDone modulo that length picks the next one, so byte 33
// is 'h' again and the text runs on unbroken from one transmit call to the next.
constexpr std::string_view kEndlessPattern = "hostile reply without a line end ";

}  // namespace

Bytes ChipModel::transmit(Clock::time_point now) {
    advance(now);
    Bytes result;
    if (lineCut_) return result;
    const Faults& faults = config_.faults;
    // The limit counts bytes put into the result, so bytes lost to dropRate are taken from the
    // queue without using it up.
    while (!out_.empty() && out_.front().release <= now && result.size() < kMaxTransmitChunk) {
        OutSegment& seg = out_.front();
        // Rate 0 on either side counts as a match.
        bool clean = faults.dropRate <= 0.0 && faults.garbleRate <= 0.0 &&
                     (seg.rate == 0 || hostBaud_ == 0 || ratesMatch(seg.rate, hostBaud_));
        if (clean && seg.pos < seg.data.size()) {  // the common case, in one piece
            std::size_t count =
                std::min(seg.data.size() - seg.pos, kMaxTransmitChunk - result.size());
            auto from = seg.data.begin() + static_cast<std::ptrdiff_t>(seg.pos);
            result.insert(result.end(), from, from + static_cast<std::ptrdiff_t>(count));
            seg.pos += count;
            continue;
        }
        std::uint8_t byte = 0;
        if (seg.pos < seg.data.size()) {
            byte = seg.data[seg.pos++];
        } else if (seg.fillerLeft > 0) {
            byte =
                static_cast<std::uint8_t>(kEndlessPattern[seg.fillerDone % kEndlessPattern.size()]);
            ++seg.fillerDone;
            --seg.fillerLeft;
        } else {
            out_.pop_front();
            continue;
        }
        std::size_t copies = 1;
        bool garbled = false;
        if (seg.rate != 0 && hostBaud_ != 0 && !ratesMatch(seg.rate, hostBaud_)) {
            copies = garbledCount(seg.rate, hostBaud_, outputCredit_);
            garbled = true;
        }
        for (std::size_t i = 0; i < copies; ++i) {
            std::uint8_t value = garbled ? noiseByte(lineRng_) : byte;
            if (outputRng_.chance(faults.dropRate)) continue;
            if (outputRng_.chance(faults.garbleRate)) {
                // A garbled byte must differ from the one sent: if 0x41 is drawn for 0x41, its
                // complement 0xBE goes out instead.
                std::uint8_t noise = outputRng_.byte();
                value = noise == value ? static_cast<std::uint8_t>(~value) : noise;
            }
            result.push_back(value);
        }
    }
    // The loop above can stop at the chunk limit before it pops a segment it has just drained, so
    // such segments are removed here.
    while (!out_.empty() && out_.front().pos >= out_.front().data.size() &&
           out_.front().fillerLeft == 0)
        out_.pop_front();
    return result;
}

// The later of the reply delay and the last queued release wins. With a delay of 50 ms, a reply at
// 100 ms is due at 150 ms, but at 400 ms if an earlier segment is due only then. A negative delay
// counts as 0.
Clock::time_point ChipModel::replyRelease(Clock::time_point now) {
    auto release = now + std::chrono::milliseconds(std::max(0, config_.faults.replyDelayMs));
    return std::max(release, lastRelease_);
}

// Data refused here leaves lastRelease_ as it was, so a reply that never goes out does not hold
// back later ones.
void ChipModel::enqueue(Bytes data, Clock::time_point release, unsigned rate) {
    if (config_.faults.silent || lineCut_) return;
    lastRelease_ = std::max(lastRelease_, release);
    OutSegment seg;
    seg.data = std::move(data);
    seg.release = release;
    seg.rate = rate;
    out_.push_back(std::move(seg));
}

// The log entry leaves out the CR LF that is added on the wire.
void ChipModel::sendLine(const std::string& text, Clock::time_point now) {
    log_.add(WireDirection::ChipToHost, WireKind::ReplyLine, toBytes(text), now);
    enqueue(toBytes(text + "\r\n"), replyRelease(now), baud_);
}

void ChipModel::sendText(const std::string& text, Clock::time_point now) {
    log_.add(WireDirection::ChipToHost, WireKind::ReplyLine, toBytes(text), now);
    enqueue(toBytes(text), replyRelease(now), baud_);
}

void ChipModel::sendPrompt(Clock::time_point now) {
    sendText("?>", now);
    // A chip's log lines may follow its prompt, later than the reply itself.
    for (int i = 0; i < config_.tailLines; ++i) {
        std::string line = "\r\n[log] heap free " + std::to_string(40000 + i);
        log_.add(WireDirection::ChipToHost, WireKind::ReplyLine, toBytes(line), now);
        // Each enqueue moves lastRelease_, so the delays add up: with tailDelayMs at 100, the
        // first line is due 100 ms after the prompt and the second 200 ms after it.
        enqueue(toBytes(line),
                replyRelease(now) + std::chrono::milliseconds(std::max(0, config_.tailDelayMs)),
                baud_);
    }
}

void ChipModel::sendRaw(Bytes data, Clock::time_point now) {
    // Logging has to come before the move, which gives the bytes away to the queue.
    log_.add(WireDirection::ChipToHost, WireKind::RawBlock, data, now);
    enqueue(std::move(data), replyRelease(now), baud_);
}

void ChipModel::sendEndless(Clock::time_point now) {
    // Logged by its beginning only: the line itself is generated as it goes out.
    log_.add(WireDirection::ChipToHost, WireKind::ReplyLine, toBytes(kEndlessPattern), now);
    // The check and the lastRelease_ update below mirror enqueue, which takes ready bytes, while
    // this segment has only a filler count.
    if (config_.faults.silent || lineCut_) return;
    OutSegment seg;
    seg.fillerLeft = kEndlessLineBytes;
    seg.release = replyRelease(now);
    seg.rate = baud_;
    lastRelease_ = std::max(lastRelease_, seg.release);
    out_.push_back(std::move(seg));
}

void ChipModel::sendNoise(std::size_t count, Clock::time_point now) {
    Bytes noise(count);
    for (auto& b : noise) b = noiseByte(lineRng_);
    log_.add(WireDirection::ChipToHost, WireKind::RawBlock, noise, now);
    // Rate 0 exempts the noise from the rate comparison; the drop and garble faults still apply to
    // it.
    enqueue(std::move(noise), replyRelease(now), 0);
}

// Draws again until a byte is allowed, so one call can use up several values of rng.
std::uint8_t ChipModel::noiseByte(FaultRng& rng) {
    // Never a line end or the auto-baud character: noise must not fake either.
    for (;;) {
        std::uint8_t b = rng.byte();
        if (b != '\n' && b != 'U') return b;
    }
}

}  // namespace zn417::sim
