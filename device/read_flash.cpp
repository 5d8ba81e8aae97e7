// Read-back: the chip's flash, raw after "f dump", into a file.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "device/baud_rates.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/atomic_file.h"
#include "store/console.h"
#include "store/utf8_path.h"
#include "store/writable_folder.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces small enough that progress moves and a stop is seen within a second or so.
constexpr std::size_t kDumpPiece = 16 * 1024;
// A dump may take this many times its wire time at the working rate (a slow
// adapter, a chip that stalls), and never less than the floor.
constexpr double kDumpCapFactor = 4.0;
constexpr double kDumpCapFloorSeconds = 60.0;
// After the data the chip sends line ends and its prompt, and nothing else.
constexpr std::size_t kMaxPromptLook = 16;
constexpr double kPromptWaitSeconds = 1.0;
// Names tried for the bytes of a failed read-back before giving up.
constexpr int kMaxPartialNames = 100;

bool isLineSpace(std::uint8_t b) {
    return b == '\r' || b == '\n' || b == ' ' || b == '\t';
}

// OUT.partial, or OUT.partial.2, ... when that exists: an earlier look is kept.
std::string freePartialName(const std::string& filepath) {
    std::error_code ec;
    for (int i = 1; i <= kMaxPartialNames; ++i) {
        // Appended piece by piece: GCC 12 at -O3 warns (falsely) on "." + std::string.
        std::string name = filepath;
        name += ".partial";
        if (i > 1) {
            name += '.';
            name += std::to_string(i);
        }
        if (!std::filesystem::exists(std::filesystem::symlink_status(utf8Path(name), ec)))
            return name;
    }
    return "";
}

// The bytes of a read-back that is not the flash, beside the target for a look.
std::string keepPartial(const std::string& filepath, const Bytes& data) {
    if (data.empty()) return "nothing kept";
    const std::string name = freePartialName(filepath);
    if (name.empty()) return "not kept: " + filepath + ".partial and the next names are taken";
    try {
        writeFileAtomically(utf8Path(name), std::span<const std::uint8_t>(data));
    } catch (const std::exception& e) {
        return std::string("not kept: ") + e.what();
    }
    return "kept in " + name;
}

// What the chip sends after the data of "f dump": its line end and its prompt.
const Bytes kDumpEnd{'\r', '\n', '?', '>'};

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

bool endsWithDumpEnd(const Bytes& bytes) {
    return bytes.size() >= kDumpEnd.size() &&
           std::equal(kDumpEnd.begin(), kDumpEnd.end(), bytes.end() - std::ssize(kDumpEnd));
}

// The asked count arrived and `tail` followed it. Exactly the line end and the prompt
// make it the flash. A line end that began inside the count means bytes were lost on
// the way: the last bytes taken as data are the chip's line end (or prompt).
void checkDumpEnd(DumpReception& dump, std::size_t length, const Bytes& tail) {
    if (tail == kDumpEnd) {
        dump.complete = true;
        return;
    }
    spdlog::debug("after the data: {}", escapeBytes(tail));
    if (tail.size() < kDumpEnd.size() &&
        std::equal(tail.begin(), tail.end(), kDumpEnd.end() - std::ssize(tail))) {
        const std::size_t early = kDumpEnd.size() - tail.size();
        const Bytes head(kDumpEnd.begin(), kDumpEnd.begin() + static_cast<std::ptrdiff_t>(early));
        if (std::equal(head.begin(), head.end(), dump.data.end() - std::ssize(head))) {
            dump.problem = fmt::format(
                "short dump: the chip's line end came at offset {:#x}, {} byte(s) before the "
                "asked {} (bytes lost on the line)",
                length - early, early, length);
            return;
        }
    }
    dump.problem = fmt::format(
        "the chip's line end and prompt did not follow the {} bytes (stray bytes ahead of the "
        "data, or noise)",
        length);
}

// Fewer bytes than asked: where the chip's line end and prompt came, when they did.
std::string shortDumpProblem(Bytes& data, std::size_t length, const std::string& why) {
    if (endsWithDumpEnd(data)) {
        data.resize(data.size() - kDumpEnd.size());
        return fmt::format(
            "read {} of {} bytes: a short dump, the chip's line end and prompt came at offset "
            "{:#x}",
            data.size(), length, data.size());
    }
    return fmt::format("read {} of {} bytes: {}", data.size(), length, why);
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
    spdlog::debug("timeout = {}", DumpSilenceSeconds);
    consoleLine(fmt::format("try to recv {} bytes", length));
    const double before = UartSer.timeout();
    struct RestoreTimeout {
        SerialPort& port;
        double seconds;
        ~RestoreTimeout() { port.setTimeout(seconds); }
    } restore{UartSer, before};

    UartSer.setTimeout(DumpSilenceSeconds);
    settleInput();
    UartSer.write(command + "\n");
    DumpReception dump;
    // The raw bytes follow the echo directly: without an echo they cannot be told
    // from earlier output, so nothing is taken.
    if (!skipToEcho(command).empty()) {
        consoleLine("read size=0");
        dump.problem = "no echo of \"" + command + "\"";
        return dump;
    }

    // Bytes still flowing are waited for, a silent chip is not.
    const double capSeconds =
        std::max(kDumpCapFloorSeconds, kDumpCapFactor * wireSeconds(length, UartBaudrate));
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(capSeconds));
    dump.data.reserve(length);
    while (dump.data.size() < length) {
        if (StopRequested) {
            dump.problem = "stopped on request";
            break;
        }
        Bytes piece = UartSer.read(std::min(kDumpPiece, length - dump.data.size()));
        if (piece.empty()) {
            dump.problem = fmt::format("the chip fell silent for {} s", DumpSilenceSeconds);
            break;
        }
        dump.data.insert(dump.data.end(), piece.begin(), piece.end());
        if (progress) progress(dump.data.size());
        if (dump.data.size() < length && Clock::now() > deadline) {
            dump.problem = fmt::format("not done after {:.0f} s", capSeconds);
            break;
        }
    }
    consoleLine(fmt::format("read size={}", dump.data.size()));
    if (dump.data.size() < length) {
        dump.problem = shortDumpProblem(dump.data, length, dump.problem);
        return dump;
    }
    checkDumpEnd(dump, length, readDumpEnd(UartSer));
    return dump;
}

bool UART_IMP::StartReadFlashData(const std::string& filepath, std::size_t filesize, bool verify) {
    // One port carries one job at a time.
    if (ThreadStatus || ReadFlashRunning.exchange(true)) {
        setFailText("a job is already running on this port");
        return false;
    }
    consoleLine(" StartReadFlashData");
    if (UartReadFlashThread.joinable()) UartReadFlashThread.join();
    setFailText("");
    StopRequested = false;
    ReadPercent = 0;
    UartReadFlashThread = std::thread([this, filepath, filesize, verify] {
        ReadFlashData(filepath, filesize, verify);
        ReadFlashRunning = false;
    });
    return true;
}

void UART_IMP::WaitReadFlash() {
    if (UartReadFlashThread.joinable()) UartReadFlashThread.join();
}

void UART_IMP::ReadFlashData(const std::string& filepath, std::size_t filesize, bool verify) {
    PutMessage2UI(PortEventName::ReadFlashStart);
    double before = UartSer.timeout();
    try {
        // Known before the chip is asked: the file would be lost at the end.
        if (std::string why = folderWriteProblem(utf8Path(filepath)); !why.empty()) {
            throw FlowError(why);
        }
        // The chip sends its prompt after the last flash byte: a size past the end
        // of the flash would end the file in those bytes.
        identifyFlash();
        if (FlashCapacity && filesize > *FlashCapacity) {
            throw FlowError(
                fmt::format("read size {} bytes is more than the flash holds ({} bytes)", filesize,
                            *FlashCapacity));
        }
        const std::size_t total = filesize * (verify ? 2 : 1);
        auto dumpOnce = [&](std::size_t done, const char* which) {
            auto dump =
                receiveDump(fmt::format("f dump {}", filesize), filesize, [&](std::size_t got) {
                    ReadPercent = static_cast<int>((done + got) * 100 / total);
                });
            if (!dump.complete) {
                // Not the flash: the target stays as it was.
                throw FlowError(fmt::format("{}{} ({})", which, dump.problem,
                                            keepPartial(filepath, dump.data)));
            }
            return std::move(dump.data);
        };
        Bytes data = dumpOnce(0, "");
        if (verify) {
            Bytes again = dumpOnce(filesize, "second read: ");
            auto differs = std::mismatch(data.begin(), data.end(), again.begin());
            if (differs.first != data.end()) {
                throw FlowError(fmt::format("the two reads differ first at offset {:#x}",
                                            differs.first - data.begin()));
            }
            consoleLine(fmt::format("read-back verified: {} bytes", filesize));
        }
        SaveDataToBinFile(filepath, data);
    } catch (const std::exception& e) {
        consoleLine("Exception ...");
        consoleLine(e.what());
        setFailText(e.what());
        PutMessage2UI(PortEventName::ReadFlashFail);
    }
    UartSer.setTimeout(before);
}

void UART_IMP::SaveDataToBinFile(const std::string& filepath, const Bytes& data) {
    consoleLine(" SaveDataToBinFile ");
    consoleLine(" filepath: " + filepath);
    writeFileAtomically(utf8Path(filepath), std::span<const std::uint8_t>(data));
    PutMessage2UI(PortEventName::ReadFlashSuccess);
}

}  // namespace zn417
