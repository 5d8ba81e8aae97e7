// "f dump" on the link: the chip's flash, raw after the echo, framed by the asked
// count, its line end and its prompt.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "device/baud_rates.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/console.h"

namespace zn417 {

namespace {

// A dump may take this many times its wire time at the working rate (a slow
// adapter, a chip that stalls), and never less than the floor.
constexpr double kDumpCapFactor = 4.0;
constexpr double kDumpCapFloorSeconds = 60.0;
// After the data the chip sends line ends and its prompt, and nothing else.
constexpr std::size_t kMaxPromptLook = 16;
constexpr double kPromptWaitSeconds = 1.0;

bool isLineSpace(std::uint8_t b) {
    return b == '\r' || b == '\n' || b == ' ' || b == '\t';
}

// What the chip sends after the data of "f dump": its line end and its prompt, the
// line end as the chip ends its echo (CR LF, or LF alone).
const Bytes kDumpEndCrLf{'\r', '\n', '?', '>'};
const Bytes kDumpEndLf{'\n', '?', '>'};

// The bytes after the asked count, up to the prompt: a short look, bounded.
Bytes readDumpEnd(SerialPort& port) {
    port.setTimeout(kPromptWaitSeconds);
    Bytes tail;
    while (tail.size() < kMaxPromptLook) {
        Bytes b = port.read(1);
        if (b.empty()) break;
        tail.push_back(b[0]);
        if (tail.size() >= 2 && tail[tail.size() - 2] == '?' && b[0] == '>') break;
        if (!isLineSpace(b[0]) && b[0] != '?') break;
    }
    return tail;
}

bool endsWithDumpEnd(const Bytes& bytes, const Bytes& dumpEnd) {
    return bytes.size() >= dumpEnd.size() &&
           std::equal(dumpEnd.begin(), dumpEnd.end(), bytes.end() - std::ssize(dumpEnd));
}

// The asked count arrived and `tail` followed it. Exactly the line end and the prompt
// make it the flash. A line end that began inside the count means bytes were lost on
// the way: the last bytes taken as data are the chip's line end (or prompt).
void checkDumpEnd(DumpReception& dump, std::size_t length, const Bytes& tail,
                  const Bytes& dumpEnd) {
    if (tail == dumpEnd) {
        dump.complete = true;
        return;
    }
    spdlog::debug("after the data: {}", escapeBytes(tail));
    if (tail.size() < dumpEnd.size() &&
        std::equal(tail.begin(), tail.end(), dumpEnd.end() - std::ssize(tail))) {
        const std::size_t early = dumpEnd.size() - tail.size();
        const Bytes head(dumpEnd.begin(), dumpEnd.begin() + static_cast<std::ptrdiff_t>(early));
        if (std::equal(head.begin(), head.end(), dump.data.end() - std::ssize(head))) {
            dump.failure = Failure(FailureKind::short_dump_line_end,
                                   {fmt::format("{:#x}", length - early), std::to_string(early),
                                    std::to_string(length)});
            return;
        }
    }
    dump.failure = Failure(FailureKind::dump_not_ended, {std::to_string(length)});
}

// Fewer bytes than asked: where the chip's line end and prompt came, when they did.
Failure shortDumpFailure(Bytes& data, std::size_t length, Failure why, const Bytes& dumpEnd) {
    if (endsWithDumpEnd(data, dumpEnd)) {
        data.resize(data.size() - dumpEnd.size());
        return Failure(FailureKind::short_dump_prompt,
                       {std::to_string(data.size()), std::to_string(length),
                        fmt::format("{:#x}", data.size())});
    }
    return Failure(FailureKind::read_short,
                   {std::to_string(data.size()), std::to_string(length), std::move(why)});
}

}  // namespace

std::pair<bool, Bytes> UART_IMP::UartSendCommandRecvFile(const std::string& command,
                                                         std::size_t length) {
    auto dump = receiveDump(command, length);
    return {dump.complete, std::move(dump.data)};
}

DumpReception UART_IMP::receiveDump(const std::string& command, std::size_t length,
                                    const std::function<void(std::size_t)>& progress) {
    consoleLine(command);
    spdlog::debug("timeout = {}", dumpSilenceSeconds_);
    consoleLine(fmt::format("try to recv {} bytes", length));
    const double before = UartSer.timeout();
    struct RestoreTimeout {
        SerialPort& port;
        double seconds;
        ~RestoreTimeout() { port.setTimeout(seconds); }
    } restore{UartSer, before};

    UartSer.setTimeout(dumpSilenceSeconds_);
    settleInput();
    UartSer.write(command + "\n");
    DumpReception dump;
    // The raw bytes follow the echo directly: without an echo they cannot be told
    // from earlier output, so nothing is taken.
    if (!skipToEcho(command).empty()) {
        consoleLine("read size=0");
        dump.failure = Failure(FailureKind::no_echo, {"\"" + command + "\""});
        return dump;
    }
    const Bytes& dumpEnd = echoEndsInCrLf_ ? kDumpEndCrLf : kDumpEndLf;

    // Bytes still flowing are waited for, a silent chip is not.
    const double capSeconds =
        std::max(kDumpCapFloorSeconds, kDumpCapFactor * wireSeconds(length, UartBaudrate));
    RawReception got = readRaw(length, capSeconds, progress);
    dump.data = std::move(got.data);
    switch (got.end) {
        case RawReception::End::Complete:
            break;
        case RawReception::End::Stopped:
            dump.failure = Failure(FailureKind::stopped_on_request);
            break;
        case RawReception::End::Silence:
            dump.failure =
                Failure(FailureKind::chip_silent, {fmt::format("{}", dumpSilenceSeconds_)});
            break;
        case RawReception::End::Overdue:
            dump.failure = Failure(FailureKind::not_done, {fmt::format("{:.0f}", capSeconds)});
            break;
    }
    consoleLine(fmt::format("read size={}", dump.data.size()));
    if (dump.data.size() < length) {
        dump.failure = shortDumpFailure(dump.data, length, std::move(dump.failure), dumpEnd);
        return dump;
    }
    checkDumpEnd(dump, length, readDumpEnd(UartSer), dumpEnd);
    return dump;
}

}  // namespace zn417
