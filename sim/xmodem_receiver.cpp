/*
 * Writes an image sent over XMODEM into the simulated flash and answers as a chip would. Two
 * inputs drive it: xmodemByte gathers a frame and passes a full one to xmodemBlockComplete, while
 * advanceXmodem acts on time alone (pokes, torn blocks, silence). They share xm_, whose empty
 * block means the receiver is between frames. startXmodem resets that state, and endXmodem gives
 * the mode back after a finish, a cancel or an error. Configured faults can change or withhold an
 * answer on the way.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <utility>

#include "device/crc16.h"

// The XMODEM-1K receiver of both the boot shell ("xmodem") and the firmware ("meta_xmodem").

namespace zn417::sim {

namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kCrcPoke = 'C';

constexpr std::size_t kSector = 4096;
constexpr int kMaxPokes = 60;      // about a minute of "C" before the receiver gives up
constexpr int kMaxSilentNaks = 6;  // the sender fell silent mid-transfer
constexpr auto kBlockByteTimeout = std::chrono::seconds(1);
constexpr auto kSilenceTimeout = std::chrono::seconds(10);

}  // namespace

void ChipModel::startXmodem(std::size_t baseOffset, bool eraseAhead, Clock::time_point now) {
    // Read before mode_ is overwritten, since endXmodem returns to this mode; a start from
    // anything but the shell goes back to Meta.
    afterXmodem_ = mode_ == Mode::Shell ? Mode::Shell : Mode::Meta;
    mode_ = Mode::Xmodem;
    xm_ = XmodemState{};
    xm_.baseOffset = baseOffset;
    xm_.erasedTo = baseOffset;
    xm_.eraseAhead = eraseAhead;
    xm_.lastByte = now;
    xm_.nextPoke = now;
    advance(now);  // sends the first "C" (or NAK)
}

void ChipModel::xmodemControl(std::uint8_t byte, Clock::time_point now,
                              std::chrono::milliseconds late) {
    log_.add(WireDirection::ChipToHost, WireKind::Control, Bytes{byte}, now);
    // The release time is never before lastRelease_, even when the byte itself has no delay.
    enqueue(Bytes{byte}, std::max(now + late, lastRelease_), baud_);
}

// An ackDelayBlock of 0 delays the ACK of each block; another value delays that block's alone.
// Callers pass 0 for an EOT or a repeated block, so those wait only under the general setting. A
// negative delay counts as none.
std::chrono::milliseconds ChipModel::ackDelay(int block) const {
    const Faults& faults = config_.faults;
    if (faults.ackDelayBlock != 0 && faults.ackDelayBlock != block) return {};
    return std::chrono::milliseconds(std::max(0, faults.ackDelayMs));
}

void ChipModel::xmodemByte(std::uint8_t byte, Clock::time_point now) {
    xm_.lastByte = now;
    xm_.silentNaks = 0;
    if (xm_.block.empty()) {
        if (byte == kSoh || byte == kStx) {
            xm_.started = true;
            xm_.canSeen = false;
            xm_.block.push_back(byte);
            return;
        }
        if (byte == kEot) {
            log_.add(WireDirection::HostToChip, WireKind::Control, Bytes{byte}, now);
            StepFault::Kind fault = stepFault("eot", now);
            // A fault of a kind not listed here leaves the EOT unanswered and the transfer open.
            if (fault != StepFault::Kind::None && fault != StepFault::Kind::Garbage &&
                fault != StepFault::Kind::Nak && fault != StepFault::Kind::Slow &&
                fault != StepFault::Kind::Swap)
                return;
            // A NAK here does not end the transfer: the sender has to send its EOT again.
            if (nakEveryBlock_) {
                xmodemControl(kNak, now);
                return;
            }
            xmodemControl(kAck, now, ackDelay(0));
            ++xmodemTransfers_;
            // Counts whole blocks, padding included: 1500 bytes sent as two 1K blocks are reported
            // as 2048.
            lastXmodemBytes_ = xm_.written;
            endXmodem("xmodem: received " + std::to_string(xm_.written) + " bytes OK", now);
            return;
        }
        if (byte == kCan) {
            log_.add(WireDirection::HostToChip, WireKind::Control, Bytes{byte}, now);
            // One CAN may be noise, so only a second one cancels; a block start or a stray byte in
            // between clears the first.
            if (xm_.canSeen) {
                endXmodem("xmodem: cancelled by the sender", now);
                return;
            }
            xm_.canSeen = true;
            return;
        }
        xm_.canSeen = false;  // line noise between blocks
        return;
    }
    xm_.block.push_back(byte);
    std::size_t dataSize = xm_.block[0] == kStx ? 1024 : 128;
    // Start byte, block number and its complement, then data and check: 3 + 1024 + 2 = 1029 bytes
    // with CRC, 3 + 128 + 1 = 132 for a short block with a checksum.
    std::size_t frameSize = 3 + dataSize + (config_.xmodemCrc ? 2 : 1);
    if (xm_.block.size() == frameSize) xmodemBlockComplete(now);
}

void ChipModel::xmodemBlockComplete(Clock::time_point now) {
    Bytes frame = std::move(xm_.block);
    // Emptied before any return below, because xmodemByte takes the next byte as a frame start
    // only when the block is empty.
    xm_.block.clear();
    log_.add(WireDirection::HostToChip, WireKind::RawBlock, frame, now);
    const Faults& faults = config_.faults;
    ++xm_.blocksSeen;
    StepFault::Kind fault = stepFault("block", now);
    if (fault != StepFault::Kind::None && fault != StepFault::Kind::Garbage &&
        fault != StepFault::Kind::Nak && fault != StepFault::Kind::Slow &&
        fault != StepFault::Kind::Swap)
        return;
    // Draw both chances for every block so that one fault does not shift the other.
    bool nak = blockRng_.chance(faults.nakRate);
    bool corrupt = blockRng_.chance(faults.corruptRate);
    // blocksSeen counts repeats too: with nakFirstBlocks at 2, a block sent twice is refused both
    // times and taken on its third try.
    if (xm_.blocksSeen <= faults.nakFirstBlocks) nak = true;
    if (nakEveryBlock_) nak = true;
    if (faults.garbleAboveRate > 0 && baud_ > faults.garbleAboveRate) corrupt = true;

    std::size_t dataSize = frame[0] == kStx ? 1024 : 128;
    const std::uint8_t* data = frame.data() + 3;
    // The third byte is the complement of the number, so the two add up to 0xFF, as 0x05 + 0xFA
    // do.
    bool valid = static_cast<std::uint8_t>(frame[1] + frame[2]) == 0xFF;
    if (config_.xmodemCrc) {
        std::uint16_t crc = crc16Xmodem(data, dataSize);
        valid = valid && frame[3 + dataSize] == (crc >> 8) && frame[4 + dataSize] == (crc & 0xFF);
    } else {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < dataSize; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
        valid = valid && frame[3 + dataSize] == sum;
    }
    if (!valid || nak || corrupt) {
        xmodemControl(kNak, now);
        return;
    }
    std::uint8_t number = frame[1];
    // Must come before the sequence check, which would cancel the transfer over a repeat. The data
    // is not written again, so written and accepted stay right.
    if (xm_.accepted > 0 && number == xm_.lastBlock) {
        xmodemControl(kAck, now, ackDelay(0));  // our ACK was lost: the sender repeats the block
        return;
    }
    // accepted does not move on a refusal, so each retry of this block is refused as well.
    if (faults.refuseBlock > 0 && xm_.accepted + 1 == faults.refuseBlock) {
        xmodemControl(kNak, now);  // a block this chip cannot take
        return;
    }
    // The number is one byte and wraps: block 255 is followed by block 0, hence the cast.
    if (number != static_cast<std::uint8_t>(xm_.lastBlock + 1)) {
        xmodemControl(kCan, now);
        xmodemControl(kCan, now);
        endXmodem("xmodem: block sequence error", now);
        return;
    }
    std::size_t offset = xm_.baseOffset + xm_.written;
    // Checked before erasing and programming, so a block that does not fit leaves the flash
    // untouched.
    if (offset + dataSize > flash_.size()) {
        xmodemControl(kCan, now);
        xmodemControl(kCan, now);
        endXmodem("xmodem: image larger than the flash", now);
        return;
    }
    // Erases whole sectors just ahead of the data. From base 0, the first 1K block erases up to
    // 4096, the next three need nothing, and the fifth ends at 5120 and erases up to 8192. Without
    // the erase, the AND below could not turn a 0 bit back into 1.
    if (xm_.eraseAhead && offset + dataSize > xm_.erasedTo) {
        std::size_t end =
            std::min(flash_.size(), (offset + dataSize + kSector - 1) / kSector * kSector);
        eraseRange(xm_.erasedTo, end - xm_.erasedTo);
        xm_.erasedTo = end;
    }
    // NOR flash: programming only clears bits.
    for (std::size_t i = 0; i < dataSize; ++i) flash_[offset + i] &= data[i];
    if (faults.weakFlashByte >= 0) {
        auto weak = static_cast<std::size_t>(faults.weakFlashByte);
        if (weak >= offset && weak < offset + dataSize) flash_[weak] = data[weak - offset] ^ 0x01;
    }
    xm_.written += dataSize;
    xm_.lastBlock = number;
    ++xm_.accepted;
    if (faults.cutAfterBlocks > 0 && xm_.accepted >= faults.cutAfterBlocks) {
        lineCut_ = true;  // the block is in flash, its ACK never leaves
        out_.clear();
        return;
    }
    xmodemControl(kAck, now, ackDelay(xm_.accepted));
}

// Callers queue their ACK or CANs first, so the sender gets its answer ahead of the closing text
// and prompt.
void ChipModel::endXmodem(const std::string& line, Clock::time_point now) {
    mode_ = afterXmodem_;
    xm_.block.clear();
    sendText("\r\n", now);
    sendLine(line, now);
    sendPrompt(now);
}

void ChipModel::advanceXmodem(Clock::time_point now) {
    if (!xm_.started) {
        auto interval = std::chrono::milliseconds(std::max(1, config_.xmodemPokeMs));
        if (xm_.nextPoke <= now) {
            // The limit is tested at the wake after the last poke, so a sender still has one
            // interval to answer the 60th.
            if (xm_.pokes >= kMaxPokes) {
                xmodemControl(kCan, now);
                xmodemControl(kCan, now);
                endXmodem("xmodem: no sender", now);
                return;
            }
            ++xm_.pokes;
            xmodemControl(config_.xmodemCrc ? kCrcPoke : kNak, now);
            xm_.nextPoke = now + interval;  // one poke per wake, never a stale burst
        }
        return;
    }
    if (!xm_.block.empty()) {
        // lastByte moves with each byte, so this limits the gap between bytes, not the time for a
        // whole frame.
        if (now - xm_.lastByte >= kBlockByteTimeout) {
            xm_.block.clear();  // a torn block: ask for it again
            xm_.lastByte = now;
            xmodemControl(kNak, now);
        }
        return;
    }
    if (now - xm_.lastByte >= kSilenceTimeout) {
        // Five silences of ten seconds each bring a NAK and the sixth cancels, after about a
        // minute; any byte received resets the count.
        if (++xm_.silentNaks >= kMaxSilentNaks) {
            xmodemControl(kCan, now);
            xmodemControl(kCan, now);
            endXmodem("xmodem: the sender fell silent", now);
            return;
        }
        xm_.lastByte = now;
        xmodemControl(kNak, now);
    }
}

// Mirrors the three waits of advanceXmodem and must change with them, or the wake comes at the
// wrong time. A frame whose last byte came at 5.0 s is due at 6.0 s, but at 15.0 s if that byte
// completed it.
Clock::time_point ChipModel::xmodemDeadline() const {
    if (!xm_.started) return xm_.nextPoke;
    if (!xm_.block.empty()) return xm_.lastByte + kBlockByteTimeout;
    return xm_.lastByte + kSilenceTimeout;
}

}  // namespace zn417::sim
