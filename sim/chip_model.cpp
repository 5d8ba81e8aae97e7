#include "sim/chip_model.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "device/crc16.h"

namespace zn417::sim {

namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kCrcPoke = 'C';

constexpr std::size_t kMaxLine = 512;
constexpr std::size_t kSector = 4096;
constexpr int kMaxPokes = 60;      // about a minute of "C" before the receiver gives up
constexpr int kMaxSilentNaks = 6;  // the sender fell silent mid-transfer
constexpr auto kBlockByteTimeout = std::chrono::seconds(1);
constexpr auto kSilenceTimeout = std::chrono::seconds(10);
constexpr auto kRestoreTimeout = std::chrono::seconds(5);
constexpr std::size_t kRebootNoise = 96;
constexpr std::string_view kEndlessPattern = "hostile reply without a line end ";

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// "0x1A2b", "0X1a" or "1a": a 32-bit value in hexadecimal, digits of either case.
std::optional<std::uint32_t> parseHex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string hex(std::uint32_t value) {
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    (void)ec;
    return "0x" + std::string(buffer, end);
}

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t stream) {
    return seed * 0x9E3779B97F4A7C15ULL + stream * 0xD1B54A32D192ED03ULL;
}

// A UART still reads a byte when the two rates differ by no more than a few percent.
bool ratesMatch(unsigned a, unsigned b) {
    double diff = a > b ? a - b : b - a;
    return diff <= 0.025 * static_cast<double>(std::max(a, b));
}

// How many bytes a receiver at `to` sees for one byte sent at `from`.
std::size_t garbledCount(unsigned from, unsigned to, double& credit) {
    if (from == 0 || to == 0) return 1;
    double factor = static_cast<double>(to) / static_cast<double>(from);
    if (factor > 1.0) return std::min<std::size_t>(4, static_cast<std::size_t>(factor + 0.5));
    credit += factor;
    auto whole = static_cast<std::size_t>(credit);
    credit -= static_cast<double>(whole);
    return whole;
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
      contentRng_(mix(config_.faults.seed, 4)) {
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
    // only way in; later it works at the start of a line, or whenever the UART runs at
    // another rate (the slow "U" shows up there as a framing error).
    bool autoBaud = byte == 'U' && ratesMatch(hostBaud, kSyncBaudrate);
    bool lineMode = mode_ == Mode::Shell || mode_ == Mode::Meta || mode_ == Mode::MetaXmodem;
    bool idleLine = lineMode && line_.empty() && !lineOverflow_;
    if (autoBaud && (mode_ == Mode::AwaitingSync || idleLine || (lineMode && !baudMatches))) {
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

void ChipModel::lineByte(std::uint8_t byte, Clock::time_point now) {
    if (byte == '\r') return;
    if (byte == '\n') {
        std::string line = std::move(line_);
        line_.clear();
        if (lineOverflow_) {
            lineOverflow_ = false;
            log_.add(WireDirection::HostToChip, WireKind::CommandLine, toBytes(line), now);
            sendLine("ERR line too long", now);
            sendPrompt(now);
            return;
        }
        if (!line.empty()) handleLine(line, now);
        return;
    }
    if (line_.size() >= kMaxLine) {
        lineOverflow_ = true;
        return;
    }
    line_.push_back(static_cast<char>(byte));
}

void ChipModel::handleLine(const std::string& line, Clock::time_point now) {
    log_.add(WireDirection::HostToChip, WireKind::CommandLine, toBytes(line), now);
    const Faults& faults = config_.faults;

    if (mode_ == Mode::Meta && line.rfind("meta_get=", 0) == 0 &&
        metaGetRequests_++ < faults.failMetaGet)
        return;  // this request is lost without a trace

    if (!faults.noEcho) sendLine(line, now);

    if (mode_ == Mode::MetaXmodem) {
        if (line == "m") return;  // the main image is the only target
        if (line == "x") {
            startXmodem(kXipImageOffset, true, now);
            return;
        }
        mode_ = Mode::Meta;
        sendLine("ERR meta_xmodem: expected m or x", now);
        sendPrompt(now);
        return;
    }

    std::vector<std::string> w = words(line);
    if (faults.hostileEndlessLine && !(w.size() == 2 && w[0] == "b")) {
        sendEndless(now);
        return;
    }
    if (mode_ == Mode::Meta && metaCommand(line, now)) return;
    shellCommand(line, now);
}

void ChipModel::shellCommand(const std::string& line, Clock::time_point now) {
    std::vector<std::string> w = words(line);
    const std::string& cmd = w.empty() ? line : w[0];

    if (cmd == "b" && w.size() == 2) {
        auto rate = parseDecimal(w[1]);
        if (!rate || *rate < 300 || *rate > 3000000) {
            sendLine("ERR bad baudrate", now);
            sendPrompt(now);
            return;
        }
        auto newRate = static_cast<unsigned>(*rate);
        if (config_.faults.neverConfirmRate)
            sendLine("baudrate " + std::to_string(newRate), now);
        else
            sendLine("Xtal:40M baudrate " + std::to_string(newRate), now);
        baud_ = newRate;  // the reply above still goes out at the old rate
        sendPrompt(now);
        return;
    }
    if (cmd == "regr" && w.size() == 2) {
        registerRead(w[1], now);
        return;
    }
    if (cmd == "regw" && w.size() == 3) {
        registerWrite(line, now);
        return;
    }
    if (cmd == "f" && w.size() >= 2) {
        if (w[1] == "erase" && w.size() == 2) {
            eraseRange(0, flash_.size());
            ++eraseCount_;
            sendLine("flash erase OK", now);
            sendPrompt(now);
            return;
        }
        if (w[1] == "qe" && w.size() <= 3) {
            if (w.size() == 3) {
                auto type = parseDecimal(w[2]);
                if (!type || *type > 3) {
                    sendLine("ERR bad qe type", now);
                    sendPrompt(now);
                    return;
                }
            }
            qeCommands_.push_back(line);
            sendLine("quad enable OK", now);
            sendPrompt(now);
            return;
        }
        if (w[1] == "dump" && w.size() == 3) {
            auto size = parseDecimal(w[2]);
            if (!size) {
                sendLine("ERR bad size", now);
                sendPrompt(now);
                return;
            }
            std::size_t count = std::min<std::uint64_t>(*size, flash_.size());
            sendRaw(Bytes(flash_.begin(), flash_.begin() + static_cast<std::ptrdiff_t>(count)),
                    now);
            sendText("\r\n", now);
            sendPrompt(now);
            return;
        }
    }
    if (line == "xmodem") {
        sendLine("xmodem: waiting for XMODEM-1K data", now);
        startXmodem(0, false, now);
        return;
    }
    if (line == "meta") {
        if (!hasFirmware()) {
            sendLine("ERR no firmware", now);
            sendPrompt(now);
            return;
        }
        mode_ = Mode::Meta;
        sendLine("OK", now);
        sendLine("bl start fota_type:0 boot_idx:0", now);
        sendPrompt(now);
        return;
    }
    sendLine("ERR unknown command", now);
    sendPrompt(now);
}

bool ChipModel::metaCommand(const std::string& line, Clock::time_point now) {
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
        sendRaw(Bytes(begin, begin + static_cast<std::ptrdiff_t>(usedSize(*area))), now);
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
        if (area == nullptr || !size || *size > area->size) {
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
        if (restoreSize_ == 0) finishRestore(now);
        return true;
    }
    if (line == "meta_reboot") {
        ++rebootCount_;
        sendNoise(kRebootNoise, now);
        mode_ = Mode::Rebooting;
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

void ChipModel::registerRead(const std::string& arg, Clock::time_point now) {
    auto address = parseHex(arg);
    if (!address) {
        sendLine("ERR bad address", now);
        sendPrompt(now);
        return;
    }
    std::string value =
        config_.faults.hostileRegisterValues ? std::string("0xZZ5G") : hex(readRegister(*address));
    sendLine("read " + hex(*address) + " = " + value, now);
    sendPrompt(now);
}

void ChipModel::registerWrite(const std::string& line, Clock::time_point now) {
    std::vector<std::string> w = words(line);
    auto address = parseHex(w[1]);
    auto value = parseHex(w[2]);
    if (!address || !value) {
        sendLine("ERR bad number", now);
        sendPrompt(now);
        return;
    }
    writeRegister(*address, *value);
    sendLine("reg " + hex(*address) + " <= " + hex(*value), now);
    sendPrompt(now);
}

std::uint32_t ChipModel::readRegister(std::uint32_t address) const {
    if (auto fuse = efuse_.readRegister(address)) return *fuse;
    switch (address) {
        case kFlashCmdAddrRegister:
            return kFlashCmdRegister;
        case kFlashDataAddrRegister:
            return kFlashDataRegister;
        case kFlashCmdRegister:
            return flashCmd_;
        case kFlashDataRegister:
            return flashData_;
        case kFlashLengthRegister:
            return flashLength_;
        case kFlashGoRegister:
            return 0;  // self-clearing
        default:
            break;
    }
    if (address >= kFlashMapBase && address - kFlashMapBase + 4 <= flash_.size()) {
        std::size_t offset = address - kFlashMapBase;
        std::uint32_t word = 0;
        for (int i = 3; i >= 0; --i)
            word = (word << 8) | flash_[offset + static_cast<std::size_t>(i)];
        return word;
    }
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

void ChipModel::writeRegister(std::uint32_t address, std::uint32_t value) {
    if (efuse_.writeRegister(address, value)) return;
    switch (address) {
        case kFlashCmdAddrRegister:
        case kFlashDataAddrRegister:
            return;  // read-only
        case kFlashCmdRegister:
            flashCmd_ = value & 0xFF;
            return;
        case kFlashLengthRegister:
            flashLength_ = value;
            return;
        case kFlashGoRegister:
            if ((value & 1) != 0) {
                // Runs the flash command; read-identification answers the JEDEC value,
                // as many bytes of it as the length register asks for.
                std::uint32_t data = 0;
                if (flashCmd_ == 0x9F) {
                    std::uint32_t bytes = std::min<std::uint32_t>(flashLength_, 4);
                    data = bytes >= 4 ? config_.jedec : config_.jedec & ((1U << (8 * bytes)) - 1U);
                }
                flashData_ = data;
            }
            return;
        default:
            break;
    }
    if (address >= kFlashMapBase && address - kFlashMapBase < flash_.size()) return;  // ROM-like
    registers_[address] = value;
}

std::optional<std::uint32_t> ChipModel::storedRegister(std::uint32_t address) const {
    auto it = registers_.find(address);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

void ChipModel::restoreByte(std::uint8_t byte, Clock::time_point now) {
    restoreData_.push_back(byte);
    restoreLastByte_ = now;
    if (restoreData_.size() >= restoreSize_) finishRestore(now);
}

void ChipModel::finishRestore(Clock::time_point now) {
    log_.add(WireDirection::HostToChip, WireKind::RawBlock, restoreData_, now);
    eraseRange(restoreArea_->offset, restoreArea_->size);
    std::copy(restoreData_.begin(), restoreData_.end(),
              flash_.begin() + static_cast<std::ptrdiff_t>(restoreArea_->offset));
    restoreData_.clear();
    mode_ = Mode::Meta;
    sendText("OK", now);
}

// ---------------------------------------------------------------- XMODEM receiver

void ChipModel::startXmodem(std::size_t baseOffset, bool eraseAhead, Clock::time_point now) {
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

void ChipModel::xmodemControl(std::uint8_t byte, Clock::time_point now) {
    log_.add(WireDirection::ChipToHost, WireKind::Control, Bytes{byte}, now);
    enqueue(Bytes{byte}, std::max(now, lastRelease_), baud_);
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
            xmodemControl(kAck, now);
            ++xmodemTransfers_;
            lastXmodemBytes_ = xm_.written;
            endXmodem("xmodem: received " + std::to_string(xm_.written) + " bytes OK", now);
            return;
        }
        if (byte == kCan) {
            log_.add(WireDirection::HostToChip, WireKind::Control, Bytes{byte}, now);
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
    std::size_t frameSize = 3 + dataSize + (config_.xmodemCrc ? 2 : 1);
    if (xm_.block.size() == frameSize) xmodemBlockComplete(now);
}

void ChipModel::xmodemBlockComplete(Clock::time_point now) {
    Bytes frame = std::move(xm_.block);
    xm_.block.clear();
    log_.add(WireDirection::HostToChip, WireKind::RawBlock, frame, now);
    const Faults& faults = config_.faults;
    ++xm_.blocksSeen;
    // Draw both chances for every block so that one fault does not shift the other.
    bool nak = blockRng_.chance(faults.nakRate);
    bool corrupt = blockRng_.chance(faults.corruptRate);
    if (xm_.blocksSeen <= faults.nakFirstBlocks) nak = true;

    std::size_t dataSize = frame[0] == kStx ? 1024 : 128;
    const std::uint8_t* data = frame.data() + 3;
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
    if (xm_.accepted > 0 && number == xm_.lastBlock) {
        xmodemControl(kAck, now);  // our ACK was lost: the sender repeats the block
        return;
    }
    if (number != static_cast<std::uint8_t>(xm_.lastBlock + 1)) {
        xmodemControl(kCan, now);
        xmodemControl(kCan, now);
        endXmodem("xmodem: block sequence error", now);
        return;
    }
    std::size_t offset = xm_.baseOffset + xm_.written;
    if (offset + dataSize > flash_.size()) {
        xmodemControl(kCan, now);
        xmodemControl(kCan, now);
        endXmodem("xmodem: image larger than the flash", now);
        return;
    }
    if (xm_.eraseAhead && offset + dataSize > xm_.erasedTo) {
        std::size_t end =
            std::min(flash_.size(), (offset + dataSize + kSector - 1) / kSector * kSector);
        eraseRange(xm_.erasedTo, end - xm_.erasedTo);
        xm_.erasedTo = end;
    }
    // NOR flash: programming only clears bits.
    for (std::size_t i = 0; i < dataSize; ++i) flash_[offset + i] &= data[i];
    xm_.written += dataSize;
    xm_.lastBlock = number;
    ++xm_.accepted;
    xmodemControl(kAck, now);
}

void ChipModel::endXmodem(const std::string& line, Clock::time_point now) {
    mode_ = afterXmodem_;
    xm_.block.clear();
    sendText("\r\n", now);
    sendLine(line, now);
    sendPrompt(now);
}

// ---------------------------------------------------------------- time

void ChipModel::advance(Clock::time_point now) {
    if (mode_ == Mode::Rebooting && now >= rebootUntil_) {
        mode_ = Mode::AwaitingSync;
        baud_ = kSyncBaudrate;
        line_.clear();
        lineOverflow_ = false;
        registers_.clear();
        flashCmd_ = flashLength_ = flashData_ = 0;
    }
    if (mode_ == Mode::RestoreData && now - restoreLastByte_ >= kRestoreTimeout) {
        log_.add(WireDirection::HostToChip, WireKind::RawBlock, restoreData_, now);
        restoreData_.clear();
        mode_ = Mode::Meta;
        sendText("ER", now);  // the 2-byte answer: not written
    }
    if (mode_ != Mode::Xmodem) return;
    if (!xm_.started) {
        auto interval = std::chrono::milliseconds(std::max(1, config_.xmodemPokeMs));
        if (xm_.nextPoke <= now) {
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
        if (now - xm_.lastByte >= kBlockByteTimeout) {
            xm_.block.clear();  // a torn block: ask for it again
            xm_.lastByte = now;
            xmodemControl(kNak, now);
        }
        return;
    }
    if (now - xm_.lastByte >= kSilenceTimeout) {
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
            consider(restoreLastByte_ + kRestoreTimeout);
            break;
        case Mode::Xmodem:
            if (!xm_.started)
                consider(xm_.nextPoke);
            else if (!xm_.block.empty())
                consider(xm_.lastByte + kBlockByteTimeout);
            else
                consider(xm_.lastByte + kSilenceTimeout);
            break;
        default:
            break;
    }
    return wake;
}

// ---------------------------------------------------------------- output

Bytes ChipModel::transmit(Clock::time_point now) {
    advance(now);
    Bytes result;
    if (lineCut_) return result;
    const Faults& faults = config_.faults;
    while (!out_.empty() && out_.front().release <= now && result.size() < kMaxTransmitChunk) {
        OutSegment& seg = out_.front();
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
                std::uint8_t noise = outputRng_.byte();
                value = noise == value ? static_cast<std::uint8_t>(~value) : noise;
            }
            result.push_back(value);
        }
    }
    while (!out_.empty() && out_.front().pos >= out_.front().data.size() &&
           out_.front().fillerLeft == 0)
        out_.pop_front();
    return result;
}

Clock::time_point ChipModel::replyRelease(Clock::time_point now) {
    auto release = now + std::chrono::milliseconds(std::max(0, config_.faults.replyDelayMs));
    return std::max(release, lastRelease_);
}

void ChipModel::enqueue(Bytes data, Clock::time_point release, unsigned rate) {
    if (config_.faults.silent || lineCut_) return;
    lastRelease_ = std::max(lastRelease_, release);
    OutSegment seg;
    seg.data = std::move(data);
    seg.release = release;
    seg.rate = rate;
    out_.push_back(std::move(seg));
}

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
}

void ChipModel::sendRaw(Bytes data, Clock::time_point now) {
    log_.add(WireDirection::ChipToHost, WireKind::RawBlock, data, now);
    enqueue(std::move(data), replyRelease(now), baud_);
}

void ChipModel::sendEndless(Clock::time_point now) {
    // Logged by its beginning only: the line itself is generated as it goes out.
    log_.add(WireDirection::ChipToHost, WireKind::ReplyLine, toBytes(kEndlessPattern), now);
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
    enqueue(std::move(noise), replyRelease(now), 0);
}

std::uint8_t ChipModel::noiseByte(FaultRng& rng) {
    // Never a line end or the auto-baud character: noise must not fake either.
    for (;;) {
        std::uint8_t b = rng.byte();
        if (b != '\n' && b != 'U') return b;
    }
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
