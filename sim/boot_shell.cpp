/*
 * Gathers the host's bytes into lines, applies the injected faults, echoes each line unless told
 * not to, and passes it on by mode. In meta mode the meta commands are tried first and the shell's
 * commands after them. Handlers write their reply and then a prompt, which tells the host that the
 * chip is ready again; starting an XMODEM transfer sends no prompt here.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <utility>

#include "sim/chip_text.h"

// The boot shell: command lines (CR ignored, LF ends a line, every line echoed first), the
// shell's own commands, and the hand-over of meta mode's lines to meta_mode.

namespace zn417::sim {

namespace {

constexpr std::size_t kMaxLine = 512;

}  // namespace

void ChipModel::lineByte(std::uint8_t byte, Clock::time_point now) {
    if (byte == '\r') return;
    if (byte == '\n') {
        // The line is taken out and the buffer emptied before anything is handled, so the next
        // byte starts a fresh line whichever way this one ends.
        std::string line = std::move(line_);
        line_.clear();
        // An overlong line is logged as far as it was kept and answered with an error, but never
        // carried out, since a shortened command could mean something else.
        if (lineOverflow_) {
            lineOverflow_ = false;
            log_.add(WireDirection::HostToChip, WireKind::CommandLine, toBytes(line), now);
            sendLine("ERR line too long", now);
            sendPrompt(now);
            return;
        }
        // Empty lines are dropped without echo, reply or prompt.
        if (!line.empty()) handleLine(line, now);
        return;
    }
    // Bytes past the limit are dropped until the LF. Of a 600-byte line the first 512 are kept,
    // and the error waits for the line's end.
    if (line_.size() >= kMaxLine) {
        lineOverflow_ = true;
        return;
    }
    line_.push_back(static_cast<char>(byte));
}

void ChipModel::handleLine(const std::string& line, Clock::time_point now) {
    log_.add(WireDirection::HostToChip, WireKind::CommandLine, toBytes(line), now);
    const Faults& faults = config_.faults;

    // Decided before the echo, so a silent, cut or reset step shows no sign of the command.
    // Garbage, Slow and Swap still let it be carried out.
    switch (stepFault(line, now)) {
        case StepFault::Kind::None:
        case StepFault::Kind::Garbage:
        case StepFault::Kind::Slow:
        case StepFault::Kind::Swap:
            break;
        case StepFault::Kind::Nak:
            if (!faults.noEcho) sendLine(line, now);
            sendLine("ERR command failed", now);
            sendPrompt(now);
            return;
        case StepFault::Kind::Silent:
        case StepFault::Kind::Cut:
        case StepFault::Kind::Reset:
            return;  // the command is not carried out
    }

    // The order of the conditions matters: the counter moves only for meta_get lines in meta mode.
    // With failMetaGet at 2, requests counted 0 and 1 are lost and the third is answered.
    if (mode_ == Mode::Meta && line.rfind("meta_get=", 0) == 0 &&
        metaGetRequests_++ < faults.failMetaGet)
        return;  // this request is lost without a trace

    if (!faults.noEcho) sendLine(line, now);

    // The chip expects a target here: "m" is merely echoed and keeps the mode, "x" starts the
    // transfer. Another line drops back to meta mode with an error and is not itself carried out.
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
    // The rate command is exempt, so a host can still change the rate before it meets the endless
    // reply.
    if (faults.hostileEndlessLine && !(w.size() == 2 && w[0] == "b")) {
        sendEndless(now);
        return;
    }
    // A false return means the line is not a meta command, so the shell's commands remain usable
    // in meta mode.
    if (mode_ == Mode::Meta && metaCommand(line, now)) return;
    shellCommand(line, now);
}

void ChipModel::shellCommand(const std::string& line, Clock::time_point now) {
    std::vector<std::string> w = words(line);
    // A line of blanks may have no words; the line itself then stands in, and it ends as an
    // unknown command.
    const std::string& cmd = w.empty() ? line : w[0];

    if (cmd == "b" && w.size() == 2) {
        baudrateCommand(w[1], now);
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
    // When flashCommand returns false nothing was sent, so the line falls through to the
    // unknown-command reply.
    if (cmd == "f" && w.size() >= 2 && flashCommand(line, w, now)) return;
    if (line == "xmodem") {
        sendLine("xmodem: waiting for XMODEM-1K data", now);
        startXmodem(0, false, now);
        return;
    }
    if (line == "meta") {
        enterMeta(now);
        return;
    }
    replyAndPrompt("ERR unknown command", now);
}

void ChipModel::replyAndPrompt(const std::string& text, Clock::time_point now) {
    sendLine(text, now);
    sendPrompt(now);
}

void ChipModel::baudrateCommand(const std::string& arg, Clock::time_point now) {
    auto rate = parseDecimal(arg);
    if (!rate || *rate < 300 || *rate > 3000000) {
        replyAndPrompt("ERR bad baudrate", now);
        return;
    }
    auto newRate = static_cast<unsigned>(*rate);
    const Faults& faults = config_.faults;
    // The fault withholds the "Xtal:" confirmation but the rate still changes. With noRateAbove at
    // 921600, that rate is confirmed and 1500000 is not.
    if (faults.neverConfirmRate || (faults.noRateAbove > 0 && newRate > faults.noRateAbove))
        sendLine("baudrate " + std::to_string(newRate), now);
    else
        sendLine("Xtal:40M baudrate " + std::to_string(newRate), now);
    baud_ = newRate;  // the reply above still goes out at the old rate
    // Sent after the switch, unlike the reply, so the host must have changed its own rate to read
    // it.
    sendPrompt(now);
}

// True means the line was answered, even with an error; false leaves the reply to the caller.
bool ChipModel::flashCommand(const std::string& line, const std::vector<std::string>& w,
                             Clock::time_point now) {
    if (w[1] == "erase" && w.size() == 2) {
        eraseRange(0, flash_.size());
        ++eraseCount_;
        replyAndPrompt("flash erase OK", now);
        return true;
    }
    if (w[1] == "qe" && w.size() <= 3) {
        quadEnableCommand(line, w, now);
        return true;
    }
    if (w[1] == "dump" && w.size() == 3) {
        dumpCommand(w[2], now);
        return true;
    }
    return false;
}

void ChipModel::quadEnableCommand(const std::string& line, const std::vector<std::string>& w,
                                  Clock::time_point now) {
    // The type is optional; when given it must be a number no higher than 3. Refused lines are not
    // recorded in qeCommands_.
    if (w.size() == 3) {
        auto type = parseDecimal(w[2]);
        if (!type || *type > 3) {
            replyAndPrompt("ERR bad qe type", now);
            return;
        }
    }
    qeCommands_.push_back(line);
    replyAndPrompt("quad enable OK", now);
}

void ChipModel::dumpCommand(const std::string& arg, Clock::time_point now) {
    auto size = parseDecimal(arg);
    if (!size) {
        replyAndPrompt("ERR bad size", now);
        return;
    }
    // Capped at the flash size, so asking for 4 MiB of a 2 MiB flash sends 2 MiB. The comparison
    // is made in 64 bits, before narrowing.
    std::size_t count = std::min<std::uint64_t>(*size, flash_.size());
    Bytes data = dumpReply(count);
    sendRaw(data, now);
    sendText("\r\n", now);
    sendPrompt(now);
}

Bytes ChipModel::dumpReply(std::size_t count) {
    Bytes data(static_cast<std::size_t>(config_.faults.dumpLeadBytes), '\0');
    // Stray bytes alternate from CR: three of them are CR, LF, CR.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 2 == 0 ? '\r' : '\n';
    if (config_.faults.dumpNoise) {
        for (std::size_t i = 0; i < count; ++i) data.push_back(outputRng_.byte());
    } else {
        data.insert(data.end(), flash_.begin(),
                    flash_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // Damaged on the way back, once: the flash itself holds the right byte.
    const std::int64_t flip = config_.faults.dumpFlipByte;
    // dumps_ counts up on each call because it is tested first, so a flip offset beyond a short
    // first dump is not carried over to the next. data.size() - count is where the flash data
    // begins: with 3 stray bytes, offset 10 is index 13.
    if (dumps_++ == 0 && flip >= 0 && static_cast<std::uint64_t>(flip) < count)
        data[data.size() - count + static_cast<std::size_t>(flip)] ^= 0x01;
    // Lost on the way back, from the middle of the data: the prompt comes early.
    const std::size_t lose =
        std::min<std::size_t>(static_cast<std::size_t>(config_.faults.dumpLoseBytes), count);
    // Centres the gap in the data, past the stray bytes: losing 10 of 100 after 3 stray bytes
    // removes indexes 48 to 57. Losing 0 erases an empty range.
    const auto lostAt =
        data.begin() + static_cast<std::ptrdiff_t>(data.size() - count + (count - lose) / 2);
    data.erase(lostAt, lostAt + static_cast<std::ptrdiff_t>(lose));
    return data;
}

void ChipModel::enterMeta(Clock::time_point now) {
    // Without firmware the mode is left as it was, so later lines still go to the shell.
    if (!hasFirmware()) {
        replyAndPrompt("ERR no firmware", now);
        return;
    }
    mode_ = Mode::Meta;
    if (config_.metaBannerFirst) sendLine("bl start fota_type:0 boot_idx:0", now);
    sendLine("OK", now);
    if (!config_.metaBannerFirst) sendLine("bl start fota_type:0 boot_idx:0", now);
    sendPrompt(now);
}

}  // namespace zn417::sim
