/*
 * Answers the firmware's meta commands from the simulated flash, with the configured faults mixed
 * in. metaCommand handles one whole line and returns false when the line is not one of its own. A
 * restore spans several calls: metaCommand stores the area and size and sets mode_ to RestoreData,
 * restoreByte collects the data, and then either finishRestore ends it or advanceRestore drops it
 * after a silence. Both go back to Mode::Meta.
 */
#include "sim/chip_model.h"

#include <algorithm>

#include "sim/chip_text.h"

// Firmware meta mode: the kept areas (backup, get, restore), reboot and the entry to
// the firmware's XMODEM receiver.

namespace zn417::sim {

namespace {

constexpr auto kRestoreTimeout = std::chrono::seconds(5);
constexpr std::size_t kRebootNoise = 96;

}  // namespace

bool ChipModel::metaCommand(const std::string& line, Clock::time_point now) {
    // Call this only after the matching prefix test: substr throws when the line is shorter than
    // the key.
    auto valueOf = [&line](std::string_view key) { return line.substr(key.size()); };
    if (line.rfind("meta_backup=", 0) == 0) {
        const FlashArea* area = findFlashArea(valueOf("meta_backup="));
        if (area == nullptr) {
            sendLine("ERR unknown area", now);
        } else if (config_.faults.hostileMetaSize) {
            sendLine("meta_size=4294967295", now);
        } else {
            sendLine("meta_size=" + std::to_string(usedSize(*area)), now);
        }
        sendPrompt(now);
        return true;
    }
    if (line.rfind("meta_get=", 0) == 0) {
        const FlashArea* area = findFlashArea(valueOf("meta_get="));
        if (area == nullptr) {
            sendLine("ERR unknown area", now);
            sendPrompt(now);
            return true;
        }
        auto begin = flash_.begin() + static_cast<std::ptrdiff_t>(area->offset);
        Bytes data(begin, begin + static_cast<std::ptrdiff_t>(usedSize(*area)));
        const int flips = config_.faults.metaFlips;
        // With flips = 2 the first two non-empty replies are damaged and later ones are not; a
        // negative value sets no limit. The empty test also keeps the modulo below from dividing
        // by zero. data is a copy, so the flash keeps its bytes.
        if (!data.empty() && (flips < 0 || metaFlipsDone_ < flips)) {
            ++metaFlipsDone_;  // one byte damaged on the line, a new one each time
            data[flipRng_.next() % data.size()] ^=
                static_cast<std::uint8_t>(1u << (flipRng_.next() % 8));
        }
        sendRaw(data, now);
        sendText("\r\n", now);
        sendPrompt(now);
        return true;
    }
    if (line.rfind("meta_restore=", 0) == 0) {
        std::string args = valueOf("meta_restore=");
        auto comma = args.find(',');
        const FlashArea* area =
            comma == std::string::npos ? nullptr : findFlashArea(args.substr(0, comma));
        auto size =
            comma == std::string::npos ? std::nullopt : parseDecimal(args.substr(comma + 1));
        // The order matters: area and size are each checked before they are dereferenced. The size
        // limit keeps the copy in finishRestore inside the area.
        if (area == nullptr || !size || *size > area->size || config_.faults.refuseRestore) {
            sendLine("ERR bad restore request", now);
            sendPrompt(now);
            return true;
        }
        sendLine("OK", now);
        restoreArea_ = area;
        restoreSize_ = static_cast<std::size_t>(*size);
        restoreData_.clear();
        restoreLastByte_ = now;
        mode_ = Mode::RestoreData;
        // With size 0 no data byte will come to trigger the end, so the restore finishes at once;
        // the area is still erased unless restoreNoWrite is set.
        if (restoreSize_ == 0) finishRestore(now);
        return true;
    }
    if (line == "meta_reboot") {
        ++rebootCount_;
        sendNoise(kRebootNoise, now);
        mode_ = Mode::Rebooting;
        // The pause counts from the later of now and lastRelease_, and a negative setting counts
        // as 0.
        rebootUntil_ = std::max(now, lastRelease_) +
                       std::chrono::milliseconds(std::max(0, config_.rebootPauseMs));
        return true;
    }
    if (line == "meta_xmodem") {
        sendLine("meta xmodem: m = main image, x = start", now);
        mode_ = Mode::MetaXmodem;
        return true;
    }
    return false;
}

void ChipModel::restoreByte(std::uint8_t byte, Clock::time_point now) {
    restoreData_.push_back(byte);
    restoreLastByte_ = now;
    if (restoreData_.size() >= restoreSize_) finishRestore(now);
}

void ChipModel::finishRestore(Clock::time_point now) {
    log_.add(WireDirection::HostToChip, WireKind::RawBlock, restoreData_, now);
    if (!config_.faults.restoreNoWrite) {
        // Erases the whole area, not just the restored length, so old contents beyond shorter data
        // are not kept.
        eraseRange(restoreArea_->offset, restoreArea_->size);
        std::copy(restoreData_.begin(), restoreData_.end(),
                  flash_.begin() + static_cast<std::ptrdiff_t>(restoreArea_->offset));
    }
    restoreData_.clear();
    mode_ = Mode::Meta;
    sendText("OK", now);
}

// "meta_restore=" data that stops is dropped; the chip answers "ER" (not written).
void ChipModel::advanceRestore(Clock::time_point now) {
    // Each byte restarts the wait. At exactly 5 s the data is dropped, so a call made right at
    // restoreDeadline() is late enough to act; both must use the same timeout.
    if (now - restoreLastByte_ < kRestoreTimeout) return;
    log_.add(WireDirection::HostToChip, WireKind::RawBlock, restoreData_, now);
    restoreData_.clear();
    mode_ = Mode::Meta;
    sendText("ER", now);  // the 2-byte answer: not written
}

Clock::time_point ChipModel::restoreDeadline() const {
    return restoreLastByte_ + kRestoreTimeout;
}

}  // namespace zn417::sim
