/*
 * Plays the device end of a serial shell as a state machine that is fed bytes and polled for
 * output. receive hands each byte to what the current mode calls for: auto-baud, a command line,
 * an XMODEM receiver or restore data. Answers join one queue with due times, together with delayed
 * actions such as a rate change or a restart, and takeDue runs and releases what has come due. The
 * caller supplies the time, so it must call takeDue when nextEvent says, or timeouts and queued
 * actions stand still.
 */
#include "tests/emulated_chip/chip_shell.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zn417::test {

namespace {

constexpr std::size_t kMaxLine = 256;
constexpr auto kRestoreStall = std::chrono::seconds(3);
constexpr unsigned kLowestRate = 1200;
constexpr unsigned kHighestRate = 3000000;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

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

// Takes one to eight hex digits with or without 0x, so the value fits 32 bits. A bare "0x" fails:
// from_chars stops at the x, and the whole text must be used up.
std::optional<std::uint32_t> parseHex(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Ten digits may exceed 32 bits, as 9999999999 does, hence the 64-bit result; callers check their
// limits before narrowing it.
std::optional<std::uint64_t> parseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    if (text.empty() || text.size() > 10) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string printable(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

bool blank(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The constant keeps the reply timing from running through the same random numbers as
// ChipPersonality::fromSeed when both are given one seed.
ChipShell::ChipShell(const ChipPersonality& personality, std::uint64_t seed, Clock::time_point now)
    : personality_(personality),
      random_(seed ^ 0x5A17C0DEull),
      memory_(personality.commandRegister, personality.dataRegister, personality.jedec,
              personality.jedecFirstByteHigh),
      now_(now) {}

// New items are timed from the end of the queue, or from now when that has passed. Due times
// therefore never decrease, and takeDue and nextEvent need to look only at the front item.
ChipShell::Clock::time_point ChipShell::lastDue() const {
    return pending_.empty() ? now_ : std::max(now_, pending_.back().due);
}

int ChipShell::jitter() {
    return static_cast<int>(random_() % static_cast<unsigned>(personality_.replyDelayMaxMs + 1));
}

// The delay counts from the item before, not from the call: on an idle queue, two lines sent with
// 5 ms each leave after 5 and 10 ms. A negative delay asks for a random one.
void ChipShell::send(std::string bytes, int delayMs) {
    if (delayMs < 0) delayMs = jitter();
    pending_.push_back({lastDue() + std::chrono::milliseconds(delayMs), std::move(bytes), {}});
}

// An action waits its turn among the output, so bytes queued earlier have been released before it
// runs.
void ChipShell::after(int delayMs, std::function<void()> action) {
    pending_.push_back({lastDue() + std::chrono::milliseconds(delayMs), {}, std::move(action)});
}

void ChipShell::sendLine(const std::string& text, int delayMs) {
    send(text + personality_.lineEnd, delayMs);
}

void ChipShell::sendPrompt() {
    if (personality_.promptInPieces) {
        send("?", jitter());
        send(personality_.prompt.substr(1), 1 + jitter());
    } else {
        send(personality_.prompt);
    }
}

// Without zero padding: 0x08D00818 prints as 0x8d00818, or as 8D00818 in upper case with no
// prefix.
std::string ChipShell::hex(std::uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, personality_.upperHex ? "%X" : "%x", value);
    return (personality_.hexPrefix ? "0x" : "") + std::string(digits);
}

// Unlike reboot, this takes effect at once. Clearing the queue also drops a reboot or rate change
// still waiting there, which would otherwise hit the freshly started chip. An unfinished
// receiver's counts go into the running totals before it is destroyed.
void ChipShell::powerCycle(Clock::time_point now) {
    now_ = now;
    pending_.clear();
    if (receiver_) {
        blocksBefore_ += receiver_->blocksAcked();
        repeatsBefore_ += receiver_->repeats();
    }
    receiver_.reset();
    line_.clear();
    lineTooLong_ = false;
    memory_.powerCycle();
    mode_ = Mode::AutoBaud;
    rate_ = kAutoBaudRate;
    revertRateAt_.reset();
    ++counters_.reboots;
    note("power-cycled: auto-baud at 9600");
}

// Input is ignored from here on, but the rest waits behind the output already queued, so the
// "reboot ..." line still leaves at the old rate.
void ChipShell::reboot(int delayMs) {
    mode_ = Mode::Rebooting;
    after(delayMs, [this] {
        memory_.powerCycle();
        mode_ = Mode::AutoBaud;
        rate_ = kAutoBaudRate;
        revertRateAt_.reset();
        ++counters_.reboots;
        note("rebooted: auto-baud at 9600");
    });
}

void ChipShell::receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    now_ = now;
    // The mode is looked up again for each byte, since one byte can change it: what follows a "U"
    // or the last restore byte in the same span already goes to the new mode.
    for (std::uint8_t byte : bytes) {
        switch (mode_) {
            case Mode::Rebooting:
                break;
            case Mode::AutoBaud:
                // The ROM measures the rate from the first "U"; anything else is noise.
                if (byte == 'U') {
                    mode_ = Mode::Shell;
                    ++counters_.syncs;
                    note("auto-baud: shell at 9600");
                    for (const auto& line : personality_.banner) sendLine(line);
                    sendPrompt();
                }
                break;
            case Mode::Xmodem:
                receiverReply(receiver_->receive(byte, now));
                break;
            case Mode::RestoreData:
                restoreByte(byte);
                break;
            case Mode::Shell:
            case Mode::Meta:
            case Mode::MetaXmodemMenu:
                lineByte(byte);
                break;
        }
    }
}

void ChipShell::lineByte(std::uint8_t byte) {
    if (byte == '\r') return;
    if (personality_.echoEachByte && byte != '\n') send(std::string(1, static_cast<char>(byte)), 0);
    // Up to 256 characters are kept. A longer line sets the flag and is refused at its line feed,
    // so that its beginning is not run as a command.
    if (byte != '\n') {
        if (line_.size() < kMaxLine)
            line_.push_back(static_cast<char>(byte));
        else
            lineTooLong_ = true;
        return;
    }
    std::string line = std::move(line_);
    line_.clear();
    if (personality_.echoEachByte)
        send(personality_.lineEnd, 0);
    else
        send(line + personality_.lineEnd);
    if (lineTooLong_) {
        lineTooLong_ = false;
        sendLine("line too long");
        sendPrompt();
        return;
    }
    command(line);
}

void ChipShell::command(const std::string& line) {
    if (!line.empty()) {
        counters_.commands.push_back(line);
        note("command: " + printable(line));
    }
    if (mode_ == Mode::MetaXmodemMenu) {
        // The firmware's upgrade menu: "m" picks the image, "x" starts XMODEM.
        if (line == "m" && metaMenuStep_ == 0) {
            metaMenuStep_ = 1;
        } else if (line == "x" && metaMenuStep_ == 1) {
            startReceiver(true);
        } else {
            sendLine("menu: m, x");
        }
        return;
    }
    if (line.empty()) {
        sendPrompt();
        return;
    }
    // The handlers report an unknown line only through this count. A known command cancels the
    // fall-back to auto-baud; an empty line has returned above and does not. For "b RATE" the
    // cancel comes before the queued switch sets its deadline, so the command can't confirm
    // itself.
    unsigned unknownBefore = unknownCommands_;
    if (!registerCommand(line)) {
        if (mode_ == Mode::Meta)
            metaCommand(line);
        else
            shellCommand(line);
    }
    if (unknownCommands_ == unknownBefore) revertRateAt_.reset();  // the new rate holds
}

// Serves both the shell and meta mode. True means the line was answered, malformed ones included:
// "regr" without an address gets the usage text and counts as unknown. False leaves the line to
// the mode's own handler.
bool ChipShell::registerCommand(const std::string& line) {
    auto w = words(line);
    if (w.empty() || (w[0] != "regr" && w[0] != "regw")) return false;
    if (w[0] == "regr" && w.size() == 2) {
        if (auto address = parseHex(w[1])) {
            sendLine("regr " + hex(*address) + " read " + hex(memory_.read(*address)));
            sendPrompt();
            return true;
        }
    }
    if (w[0] == "regw" && w.size() == 3) {
        auto address = parseHex(w[1]);
        auto value = parseHex(w[2]);
        if (address && value) {
            memory_.write(*address, *value);
            sendLine("reg " + hex(*address) + " <- " + hex(*value));
            sendPrompt();
            return true;
        }
    }
    ++unknownCommands_;
    sendLine("usage: regr ADDR | regw ADDR VALUE");
    sendPrompt();
    return true;
}

void ChipShell::shellCommand(const std::string& line) {
    auto w = words(line);
    if (w[0] == "b" && w.size() == 2) {
        auto rate = parseDecimal(w[1]);
        if (!rate || *rate < kLowestRate || *rate > kHighestRate) {
            sendLine("bad baudrate");
            sendPrompt();
            return;
        }
        auto newRate = static_cast<unsigned>(*rate);
        // The echo leaves at the old rate; the confirmation at the new one.
        after(2, [this, newRate] {
            // takeDue tags bytes with the rate in force when they are released, so changing it
            // from a queued action splits the output here: after "b 115200" at 9600, the echo goes
            // out at 9600 and the Xtal line at 115200.
            rate_ = newRate;
            ++counters_.rateSwitches;
            if (personality_.revertRateAfterMs > 0)
                revertRateAt_ = now_ + std::chrono::milliseconds(personality_.revertRateAfterMs);
            note("rate " + std::to_string(newRate));
        });
        if (personality_.rateLineFirst)
            sendLine("set baudrate " + std::to_string(newRate), 1 + jitter());
        sendLine("Xtal:40M, baudrate:" + std::to_string(newRate), 1 + jitter());
        sendPrompt();
        return;
    }
    if (line == "f erase") {
        sendLine("erase flash ...");
        // The flash is erased before any answer leaves; only "erase OK" is held back by eraseMs.
        // Commands that arrive meanwhile are handled at once, and their answers queue behind it.
        memory_.eraseFlash();
        sendLine("erase OK", personality_.eraseMs);
        if (personality_.eraseTimeLine)
            sendLine("erase time " + std::to_string(personality_.eraseMs) + " ms");
        sendPrompt();
        return;
    }
    if (w[0] == "f" && w.size() >= 2 && w[1] == "qe" && w.size() <= 3) {
        if (w.size() == 3 && (w[2].size() != 1 || w[2][0] < '0' || w[2][0] > '3')) {
            sendLine("qe type error");
        } else {
            sendLine("qe " + (w.size() == 3 ? w[2] : std::string("auto")) + " OK");
        }
        sendPrompt();
        return;
    }
    if (w[0] == "f" && w.size() == 3 && w[1] == "dump") {
        auto size = parseDecimal(w[2]);
        if (!size || *size == 0 || *size > kFlashSize) {
            sendLine("dump size error");
            sendPrompt();
            return;
        }
        // Raw bytes from offset 0, without a length or checksum. The data may itself contain "?>",
        // so a reader has to count bytes instead of looking for the prompt.
        const auto& flash = memory_.flash();
        send(std::string(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(*size)));
        send(personality_.lineEnd);
        sendPrompt();
        return;
    }
    // No prompt follows here; receiverEnded sends the next one. The lines are queued before
    // startReceiver because it times the receiver's start from the end of the queue.
    if (line == "xmodem") {
        sendLine("xmodem download to flash 0x0");
        sendLine(random_() % 2 ? "XMODEM-1K CRC, waiting ..." : "waiting for the sender ...");
        startReceiver(false);
        return;
    }
    if (line == "meta") {
        if (!memory_.hasFirmware()) {
            sendLine("no firmware");
            sendPrompt();
            return;
        }
        // The firmware starts and reports its boot, then meta mode.
        mode_ = Mode::Meta;
        static const char* bootLines[] = {"ZN417 SDK 2.1", "wifi init", "ble init"};
        // firmwareBootLines must not exceed the three entries of bootLines; fromSeed draws 0 to 3.
        for (int i = 0; i < personality_.firmwareBootLines; ++i)
            sendLine(bootLines[i], i == 0 ? 20 + jitter() : -1);
        sendLine("bl start fota_type=0", 5 + jitter());
        sendLine("meta mode OK");
        sendPrompt();
        return;
    }
    ++unknownCommands_;
    sendLine("unknown command");
    sendPrompt();
}

void ChipShell::metaCommand(const std::string& line) {
    if (line == "meta") {
        sendLine("meta mode OK");
        sendPrompt();
        return;
    }
    // An area that is all 0xFF reports size 0, any other its full size: "meta_backup=main" then
    // gives meta_size=974848, which is 0xEE000.
    if (startsWith(line, "meta_backup=")) {
        const FlashArea* area = flashArea(line.substr(12));
        if (!area) {
            sendLine("no such area");
        } else {
            std::span<const std::uint8_t> bytes(memory_.flash().data() + area->offset, area->size);
            sendLine("meta_size=" + std::to_string(blank(bytes) ? 0 : area->size));
        }
        sendPrompt();
        return;
    }
    if (startsWith(line, "meta_get=")) {
        const FlashArea* area = flashArea(line.substr(9));
        if (!area) {
            sendLine("no such area");
            sendPrompt();
            return;
        }
        // The ending is fixed and not taken from the personality, so a reader can expect the
        // area's size plus four bytes whatever line end or prompt the chip uses. A blank area is
        // sent in full too.
        auto begin = memory_.flash().begin() + static_cast<std::ptrdiff_t>(area->offset);
        send(std::string(begin, begin + static_cast<std::ptrdiff_t>(area->size)));
        send("\r\n?>");  // exactly four bytes behind the data
        return;
    }
    // The size must match the area exactly, as in "meta_restore=mac,256" for its 0x100 bytes. The
    // stall timer starts with the command, so a sender that never begins also times out.
    if (startsWith(line, "meta_restore=")) {
        auto spec = line.substr(13);
        auto comma = spec.find(',');
        const FlashArea* area =
            comma == std::string::npos ? nullptr : flashArea(spec.substr(0, comma));
        auto size =
            comma == std::string::npos ? std::nullopt : parseDecimal(spec.substr(comma + 1));
        if (!area || !size || *size != area->size) {
            sendLine("restore error");
            sendPrompt();
            return;
        }
        mode_ = Mode::RestoreData;
        restoreOffset_ = area->offset;
        restoreSize_ = area->size;
        restoreData_.clear();
        restoreLastByte_ = now_;
        sendLine("OK");
        return;
    }
    if (line == "meta_reboot") {
        sendLine("reboot ...");
        reboot(personality_.rebootMs);
        return;
    }
    if (line == "meta_xmodem") {
        sendLine("fota upgrade");
        sendLine("m: main image, x: xmodem");
        mode_ = Mode::MetaXmodemMenu;
        metaMenuStep_ = 0;
        return;
    }
    ++unknownCommands_;
    sendLine("unknown meta command");
    sendPrompt();
}

// Data is collected aside and reaches the flash only when complete, so a stalled transfer leaves
// the area as it was. The copy bypasses programFlash, which could not turn 0 bits back into 1. The
// closing "OK" has neither line end nor prompt.
void ChipShell::restoreByte(std::uint8_t byte) {
    restoreData_.push_back(byte);
    restoreLastByte_ = now_;
    if (restoreData_.size() < restoreSize_) return;
    // The firmware erases the area's sectors and writes it whole.
    std::copy(restoreData_.begin(), restoreData_.end(),
              memory_.flash().begin() + static_cast<std::ptrdiff_t>(restoreOffset_));
    ++counters_.areasRestored;
    restoreData_.clear();
    mode_ = Mode::Meta;
    send("OK", 5 + jitter());
}

void ChipShell::startReceiver(bool meta) {
    receiverIsMeta_ = meta;
    mode_ = Mode::Xmodem;
    XmodemReceiver::Timing timing;
    timing.cInterval = std::chrono::milliseconds(personality_.cIntervalMs);
    timing.nakFirstEot = personality_.nakFirstEot;
    auto sink = [this, meta](std::size_t offset, std::span<const std::uint8_t> data) {
        // Subtracting avoids an overflow in offset plus size. A 1024-byte block at 0x1FFC00 just
        // fits, as 0x400 bytes remain.
        if (offset > kFlashSize || data.size() > kFlashSize - offset) return false;
        if (meta) {
            // The firmware erases each sector before writing it.
            std::copy(data.begin(), data.end(),
                      memory_.flash().begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        }
        return memory_.programFlash(offset, data);  // the ROM writes over the erased flash
    };
    receiver_ =
        std::make_unique<XmodemReceiver>(sink, timing, lastDue() + std::chrono::milliseconds(10));
}

// Runs for each byte and each tick, also with nothing to send, so the counters stay current and an
// end that brings no reply is noticed. The totals are those of earlier receivers plus the present
// one.
void ChipShell::receiverReply(const std::string& reply) {
    counters_.blocksAcked = blocksBefore_ + (receiver_ ? receiver_->blocksAcked() : 0);
    counters_.blocksRepeated = repeatsBefore_ + (receiver_ ? receiver_->repeats() : 0);
    if (!reply.empty()) {
        if (reply[0] == 0x15) ++counters_.blocksNaked;
        int delay =
            static_cast<int>(random_() % static_cast<unsigned>(personality_.ackDelayMaxMs + 1));
        send(reply, delay);
    }
    if (receiver_ && receiver_->state() != XmodemReceiver::State::Receiving) receiverEnded();
}

// The figures are read and added to the totals before the reset destroys the receiver.
// receiverReply has already queued the last reply, so the result lines come behind it.
void ChipShell::receiverEnded() {
    bool done = receiver_->state() == XmodemReceiver::State::Done;
    if (done) ++counters_.transfersDone;
    note(std::string(receiverIsMeta_ ? "meta " : "") + "xmodem " + (done ? "done, " : "aborted, ") +
         std::to_string(receiver_->blocksAcked()) + " blocks written, " +
         std::to_string(receiver_->repeats()) + " repeated, " + std::to_string(receiver_->naks()) +
         " NAKed");
    std::size_t bytes = receiver_->bytesWritten();
    blocksBefore_ += receiver_->blocksAcked();
    repeatsBefore_ += receiver_->repeats();
    receiver_.reset();
    mode_ = receiverIsMeta_ ? Mode::Meta : Mode::Shell;
    sendLine("");
    sendLine(done ? "xmodem done, " + std::to_string(bytes) + " bytes" : "xmodem aborted", 20);
    sendPrompt();
}

std::vector<ChipShell::Output> ChipShell::takeDue(Clock::time_point now) {
    now_ = now;
    if (receiver_) receiverReply(receiver_->tick(now));
    if (mode_ == Mode::RestoreData && now - restoreLastByte_ >= kRestoreStall) {
        restoreData_.clear();
        mode_ = Mode::Meta;
        sendLine("restore timeout");
        sendPrompt();
    }
    // Only the shell falls back. A half-typed line is discarded, or it would become the start of
    // the first command after the next "U".
    if (revertRateAt_ && now >= *revertRateAt_ && mode_ == Mode::Shell) {
        revertRateAt_.reset();
        mode_ = Mode::AutoBaud;
        rate_ = kAutoBaudRate;
        line_.clear();
        note("no command at the new rate: auto-baud at 9600 again");
    }
    std::vector<Output> out;
    while (!pending_.empty() && pending_.front().due <= now) {
        // The item leaves the queue before its action runs, so an action may queue more.
        // Neighbouring bytes at one rate are joined; a rate change starts a new Output.
        Pending item = std::move(pending_.front());
        pending_.pop_front();
        if (item.action) item.action();
        if (!item.bytes.empty()) {
            if (!out.empty() && out.back().rate == rate_)
                out.back().bytes += item.bytes;
            else
                out.push_back({std::move(item.bytes), rate_});
        }
    }
    return out;
}

// The earliest moment at which takeDue has work, or no value when the chip merely waits for input.
// A new kind of deadline must be added here too, or a caller sleeping until this time would miss
// it.
std::optional<ChipShell::Clock::time_point> ChipShell::nextEvent() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    if (!pending_.empty()) consider(pending_.front().due);
    if (receiver_) consider(receiver_->nextEvent());
    if (mode_ == Mode::RestoreData) consider(restoreLastByte_ + kRestoreStall);
    if (revertRateAt_) consider(*revertRateAt_);
    return next;
}

}  // namespace zn417::test
