#include "sim/chip_model.h"

#include <algorithm>
#include <utility>

#include "sim/chip_text.h"
#include "sim/uart_rates.h"

// The chip's frame: construction, the UART's input side with the auto-baud detector, the
// clock and the flash array. Each mode's behaviour lives in a file of its own (boot_shell,
// chip_registers, meta_mode, xmodem_receiver, chip_output).

namespace zn417::sim {

namespace {

std::uint64_t mix(std::uint64_t seed, std::uint64_t stream) {
    return seed * 0x9E3779B97F4A7C15ULL + stream * 0xD1B54A32D192ED03ULL;
}

}  // namespace

const FlashArea* findFlashArea(std::string_view name) {
    for (const auto& area : kFlashAreas)
        if (area.name == name) return &area;
    return nullptr;
}

ChipModel::ChipModel(ChipConfig config)
    : config_(std::move(config)),
      lineRng_(mix(config_.faults.seed, 1)),
      blockRng_(mix(config_.faults.seed, 2)),
      outputRng_(mix(config_.faults.seed, 3)),
      contentRng_(mix(config_.faults.seed, 4)),
      flipRng_(mix(config_.faults.seed, 5)) {
    config_.flashSize = std::clamp(config_.flashSize, kMinFlashSize, kMaxFlashSize);
    flash_.assign(config_.flashSize, 0xFF);
    if (config_.hasFirmware) {
        // A plausible image: header with the magic, some code, calibration, MAC, user data.
        auto fill = [this](std::uint32_t offset, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) flash_[offset + i] = contentRng_.byte();
            flash_[offset + size - 1] = 0x5A;  // so the used part is exactly `size`
        };
        fill(0x000000, 0x100);
        for (int i = 0; i < 4; ++i)
            flash_[kPlainMagicOffset + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(kFirmwareMagic >> (8 * i));
        for (const auto& area : kFlashAreas) {
            std::size_t used = 0;
            if (area.name == "bl") used = 0x2000;
            if (area.name == "main") used = 0x8000;
            if (area.name == "rf") used = 0x200;
            if (area.name == "mac") used = 6;
            if (area.name == "pad") used = 16;
            if (area.name == "user_raw") used = 0x400;
            if (area.name == "fs") used = 0x1000;
            if (used != 0) fill(area.offset, used);
        }
    }
    if (config_.faults.cutAfterBytes == 0) lineCut_ = true;
    if (config_.wifiMac1 != 0) {
        // WIFI_MAC1 is eFuse image bytes 60..65: bank 0 word 7 and the low half of word 8.
        efuse_.burnWord(0, 7, static_cast<std::uint32_t>(config_.wifiMac1));
        efuse_.burnWord(0, 8, static_cast<std::uint32_t>((config_.wifiMac1 >> 32) & 0xFFFF));
    }
    if (config_.faults.efuseBitsThenSag >= 0)
        efuse_.limitPrograms(static_cast<std::size_t>(config_.faults.efuseBitsThenSag));
}

// ---------------------------------------------------------------- input

void ChipModel::receive(const Bytes& bytes, unsigned hostBaud, Clock::time_point now) {
    advance(now);
    if (hostBaud != 0) hostBaud_ = hostBaud;
    for (std::uint8_t byte : bytes) {
        if (lineCut_) return;
        ++hostBytes_;
        if (!config_.faults.silent) {
            unsigned effective = hostBaud != 0 ? hostBaud : baud_;
            takeByte(byte, ratesMatch(effective, baud_), effective, now);
        }
        if (config_.faults.cutAfterBytes >= 0 && hostBytes_ >= config_.faults.cutAfterBytes) {
            lineCut_ = true;
            out_.clear();
        }
    }
}

void ChipModel::takeByte(std::uint8_t byte, bool baudMatches, unsigned hostBaud,
                         Clock::time_point now) {
    if (mode_ == Mode::Rebooting) return;
    // The auto-baud detector: a "U" at 9600 locks the UART to 9600. At power-up it is the
    // only way in. Once the shell has moved to another rate the UART stays there until
    // the next power cycle or reboot: a "U" at 9600 is then only noise to it. At 9600 a
    // "U" at the start of an idle line shows the prompt again.
    bool autoBaud = byte == 'U' && ratesMatch(hostBaud, kSyncBaudrate);
    bool atSyncRate = baudMatches && baud_ == kSyncBaudrate;
    bool lineMode = mode_ == Mode::Shell || mode_ == Mode::Meta || mode_ == Mode::MetaXmodem;
    bool idleLine = lineMode && line_.empty() && !lineOverflow_ && atSyncRate;
    // A receiver at 9600 left behind by an interrupted transfer: the host synchronising
    // again brings the shell back. Inside a block a "U" is data.
    bool staleReceiver = mode_ == Mode::Xmodem && xm_.block.empty() && atSyncRate;
    if (autoBaud && staleReceiver) {
        xm_.block.clear();
        log_.add(WireDirection::ChipToHost, WireKind::ReplyLine,
                 toBytes("xmodem: interrupted by a new sync"), now);
        mode_ = Mode::Shell;
    }
    if (autoBaud && (mode_ == Mode::AwaitingSync || idleLine || staleReceiver)) {
        bool banner = mode_ == Mode::AwaitingSync;
        if (mode_ == Mode::AwaitingSync) mode_ = Mode::Shell;
        if (mode_ == Mode::MetaXmodem) mode_ = Mode::Meta;
        baud_ = kSyncBaudrate;
        line_.clear();
        lineOverflow_ = false;
        if (config_.faults.noPrompt) {
            sendLine("U", now);
            if (banner) sendLine("ZN417 boot shell", now);
            return;
        }
        if (banner) {
            sendText("\r\n", now);
            sendLine("ZN417 boot shell", now);
        } else {
            sendText("\r\n", now);
        }
        sendPrompt(now);
        return;
    }
    if (mode_ == Mode::AwaitingSync) return;

    auto dispatch = [this, now](std::uint8_t b) {
        switch (mode_) {
            case Mode::Shell:
            case Mode::Meta:
            case Mode::MetaXmodem:
                lineByte(b, now);
                break;
            case Mode::Xmodem:
                xmodemByte(b, now);
                break;
            case Mode::RestoreData:
                restoreByte(b, now);
                break;
            case Mode::AwaitingSync:
            case Mode::Rebooting:
                break;
        }
    };
    if (baudMatches) {
        dispatch(byte);
        return;
    }
    std::size_t count = garbledCount(hostBaud, baud_, rateCredit_);
    for (std::size_t i = 0; i < count; ++i) dispatch(noiseByte(lineRng_));
}

void ChipModel::powerCycle() {
    boot();
    rateCredit_ = outputCredit_ = 0.0;
    efuse_.powerCycle();
    out_.clear();
}

void ChipModel::boot() {
    mode_ = Mode::AwaitingSync;
    baud_ = kSyncBaudrate;
    line_.clear();
    lineOverflow_ = false;
    registers_.clear();
    flashCmd_ = flashLength_ = flashData_ = 0;
    xm_ = XmodemState{};
    restoreArea_ = nullptr;
    restoreSize_ = 0;
    restoreData_.clear();
}

// ---------------------------------------------------------------- time

void ChipModel::advance(Clock::time_point now) {
    if (mode_ == Mode::Rebooting && now >= rebootUntil_) boot();
    if (mode_ == Mode::RestoreData) advanceRestore(now);
    if (mode_ == Mode::Xmodem) advanceXmodem(now);
}

std::optional<Clock::time_point> ChipModel::nextWake() const {
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
    };
    if (!lineCut_ && !out_.empty()) consider(out_.front().release);
    switch (mode_) {
        case Mode::Rebooting:
            consider(rebootUntil_);
            break;
        case Mode::RestoreData:
            consider(restoreDeadline());
            break;
        case Mode::Xmodem:
            consider(xmodemDeadline());
            break;
        default:
            break;
    }
    return wake;
}

// ---------------------------------------------------------------- flash

void ChipModel::loadFlash(std::size_t offset, const Bytes& bytes) {
    if (offset >= flash_.size()) return;
    std::size_t count = std::min(bytes.size(), flash_.size() - offset);
    std::copy_n(bytes.begin(), count, flash_.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool ChipModel::hasFirmware() const {
    return readRegister(kFlashMapBase + kPlainMagicOffset) == kFirmwareMagic ||
           readRegister(kFlashMapBase + kSecureMagicOffset) == kFirmwareMagic;
}

void ChipModel::eraseRange(std::size_t offset, std::size_t size) {
    if (offset >= flash_.size()) return;
    size = std::min(size, flash_.size() - offset);
    std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(offset), size, 0xFF);
}

std::size_t ChipModel::usedSize(const FlashArea& area) const {
    std::size_t end = std::min<std::size_t>(area.offset + area.size, flash_.size());
    while (end > area.offset && flash_[end - 1] == 0xFF) --end;
    return end > area.offset ? end - area.offset : 0;
}

}  // namespace zn417::sim
