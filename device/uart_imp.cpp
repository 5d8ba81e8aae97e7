#include "device/uart_imp.h"
#include "device/failure_reason.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "device/baud_rates.h"
#include "device/flash_capacity.h"
#include "device/kept_areas.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "store/console.h"
#include "store/dltcfg.h"
#include "store/qecfg.h"

namespace zn417 {

namespace {

bool debugOn() {
    return spdlog::should_log(spdlog::level::debug);
}

// Lines a chip may still send from its last reply before the echo of the next
// command shows up (a banner, a prompt).
constexpr int kMaxLinesBeforeEcho = 8;
// Waiting for a quiet line before a command: at most this long, however much the
// chip keeps sending.
constexpr auto kMaxSettle = std::chrono::milliseconds(100);
constexpr double kMinQuietSeconds = 0.002;
constexpr double kMaxQuietSeconds = 0.1;
constexpr std::size_t kQuietCharacters = 20;
// Raw bytes are read in pieces small enough that progress moves and a stop is seen
// within a second or so; a raw reply may take this many times its wire time.
constexpr std::size_t kRawPiece = 16 * 1024;
constexpr double kRawCapFactor = 2.0;

// The chip echoes the command line as it got it, possibly behind its prompt.
bool isEchoOf(const Bytes& raw, const std::string& command) {
    std::string text = replyText(raw);
    return text.size() >= command.size() &&
           text.compare(text.size() - command.size(), command.size(), command) == 0;
}

}  // namespace

UART_IMP::UART_IMP(SerialPort& UartSer_, int UartID_, MessageQueue& MessQueue_)
    : UartSer(UartSer_),
      UartID(UartID_),
      MessQueue(MessQueue_),
      QECfg_(std::make_unique<QECFG>()),
      download_(*this, control_),
      read_(*this, control_) {
    // The job's workers log from their first command. spdlog makes its registry on first
    // use; made here, on the thread that makes the link, two workers never race to make it.
    spdlog::default_logger_raw();
}

// The jobs, declared last, join their workers before anything they use goes.
UART_IMP::~UART_IMP() = default;

std::pair<bool, std::string> UART_IMP::UartSendCommand(const std::string& command,
                                                       const std::string& expect_ack, int retry) {
    return exchange(command, expect_ack, retry, std::nullopt);
}

std::pair<bool, std::string> UART_IMP::UartSendCommandPatiently(
    const std::string& command, const std::string& expect_ack, int retry,
    std::chrono::milliseconds patience) {
    return exchange(command, expect_ack, retry, std::chrono::steady_clock::now() + patience);
}

std::pair<bool, std::string> UART_IMP::exchange(
    const std::string& command, const std::string& expect_ack, int retry,
    std::optional<std::chrono::steady_clock::time_point> quietUntil) {
    spdlog::debug("{}", command);
    if (command.find("meta_restore=user_raw") != std::string::npos) {
        // The chip writes the user area to flash before it answers.
        consoleLine(command);
        UartSer.setTimeout(10.0);
    } else {
        UartSer.setTimeout(1.0);
    }
    settleInput();
    UartSer.write(command + "\n");

    // The chip echoes every command line. Lines before the echo are the tail of
    // earlier output; a chip that never echoes has its first line taken as the
    // echo and the others read as replies.
    std::deque<Bytes> replies;
    if (auto early = skipToEcho(command); !early.empty()) {
        replies.assign(early.begin() + 1, early.end());
    }

    std::string text;
    for (;;) {
        Bytes raw;
        if (replies.empty()) {
            raw = UartSer.readLine();
        } else {
            raw = std::move(replies.front());
            replies.pop_front();
        }
        text = replyText(raw);
        if (debugOn()) {
            spdlog::debug("read line {}", escapeBytes(raw));
            spdlog::debug("{}", text);
        }
        if (text.find(expect_ack) != std::string::npos) return {true, text};
        // A chip still at work is silent: that is no reply line until its time is up.
        if (raw.empty() && quietUntil && std::chrono::steady_clock::now() < *quietUntil) {
            if (stopHeeded()) throw FlowError(Failure(FailureKind::job_stopped));
            continue;
        }
        if (retry <= 0 || (endAtSilence_ && raw.empty())) return {false, text};
        --retry;
    }
}

void UART_IMP::sendUnexamined(const std::string& command, const std::string& expect_ack,
                              int retry) {
    (void)UartSendCommand(command, expect_ack, retry);
}

void UART_IMP::skipUnexaminedLines(int count) {
    for (int i = 0; i < count; ++i) (void)UartSer.readLine();
}

std::uint32_t UART_IMP::UartRegReadCommand(const std::string& command,
                                           const std::string& expect_ack, int retry) {
    auto [found, text] = UartSendCommand(command, expect_ack, retry);
    (void)found;  // the value may also come from the last line read
    auto value = registerValueOf(text);
    if (!value) {
        throw FlowError(
            Failure(FailureKind::no_register_value,
                    {fmt::format("\"{}\"", command), fmt::format("\"{}\"", clipped(text))}));
    }
    return *value;
}

std::pair<bool, Bytes> UART_IMP::UartSendCommandRecv(const std::string& command,
                                                     std::size_t length) {
    consoleLine(command);
    spdlog::debug("timeout = {}", UartSer.timeout());
    consoleLine(fmt::format("try to recv {} bytes", length));
    settleInput();
    UartSer.write(command + "\n");
    // The raw bytes follow the echo directly: without an echo they cannot be told
    // from earlier output, so nothing is taken.
    if (!skipToEcho(command).empty()) {
        consoleLine("read size=0");
        return {false, {}};
    }
    // A reply of many kilobytes takes seconds on the wire: the time-out is a silence's.
    const double cap = UartSer.timeout() + kRawCapFactor * wireSeconds(length, UartBaudrate);
    Bytes data = readRaw(length, cap).data;
    consoleLine(fmt::format("read size={}", data.size()));
    bool complete = data.size() == length;
    return {complete, std::move(data)};
}

UART_IMP::RawReception UART_IMP::readRaw(std::size_t length, double capSeconds,
                                         const std::function<void(std::size_t)>& progress) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(capSeconds));
    RawReception got;
    got.data.reserve(length);
    while (got.data.size() < length) {
        if (stopHeeded()) {
            got.end = RawReception::End::Stopped;
            break;
        }
        Bytes piece = UartSer.read(std::min(kRawPiece, length - got.data.size()));
        if (piece.empty()) {
            got.end = RawReception::End::Silence;
            break;
        }
        got.data.insert(got.data.end(), piece.begin(), piece.end());
        if (progress) progress(got.data.size());
        if (got.data.size() < length && Clock::now() > deadline) {
            got.end = RawReception::End::Overdue;
            break;
        }
    }
    return got;
}

std::vector<Bytes> UART_IMP::skipToEcho(const std::string& command) {
    const auto echoSeen = [this](const Bytes& line) {
        echoEndsInCrLf_ = line.size() >= 2 && line[line.size() - 2] == '\r';
        return std::vector<Bytes>{};
    };
    Bytes first = UartSer.readLine();
    if (debugOn()) spdlog::debug("{}", escapeBytes(first));
    if (first.empty()) return {};
    if (isEchoOf(first, command)) return echoSeen(first);
    std::vector<Bytes> early{std::move(first)};
    for (int i = 0; i < kMaxLinesBeforeEcho; ++i) {
        Bytes line = UartSer.readLine();
        if (debugOn()) spdlog::debug("{}", escapeBytes(line));
        if (isEchoOf(line, command)) return echoSeen(line);
        const bool silence = line.empty();
        early.push_back(std::move(line));
        if (silence) break;
    }
    return early;
}

void UART_IMP::settleInput() {
    // After the line that an exchange waited for, the chip may still be sending
    // (a banner, a prompt). Wait until the line has been quiet for a few
    // character times, then drop what came.
    const double quiet =
        std::clamp(wireSeconds(kQuietCharacters, UartBaudrate), kMinQuietSeconds, kMaxQuietSeconds);
    const double before = UartSer.timeout();
    UartSer.setTimeout(quiet);
    const auto deadline = std::chrono::steady_clock::now() + kMaxSettle;
    while (!UartSer.read(4096).empty() && std::chrono::steady_clock::now() < deadline) {
    }
    UartSer.setTimeout(before);
    UartSer.resetInputBuffer();
}

void UART_IMP::PutMessage2UI(PortEventName message, int val) {
    MessQueue.post(PortEvent{UartID, message, val});
}

bool UART_IMP::stopHeeded() const {
    return control_.stopRequested() && !download_.writingBackKeptAreas();
}

void FlashIdentity::requireAnswer() const {
    if (!answered)
        throw FlowError(
            Failure(FailureKind::no_flash_answer, {fmt::format("{:#08x}", value & 0xFFFFFFu)}));
}

FlashIdentity UART_IMP::identifyFlash() {
    const std::string command = registerText(UartRegReadCommand("regr 0x08D00800", "read", 5));
    const std::string data = registerText(UartRegReadCommand("regr 0x08D00804", "read", 5));
    sendUnexamined("regw " + command + " 0x9F", "reg", 2);  // read identification
    sendUnexamined("regw 0x08D00814 0x3", "reg", 2);
    sendUnexamined("regw 0x08D00810 0x1", "reg", 2);
    FlashIdentity flash;
    flash.value = UartRegReadCommand("regr " + data, "read", 5);
    flash.jedec = registerText(flash.value);
    consoleLine("jedec = " + flash.jedec);
    flash.capacity = flashCapacityOfJedec(flash.value);
    flash.answered = flashAnswered(flash.value);
    return flash;
}

int UART_IMP::isFWExist() {
    std::uint32_t value = UartRegReadCommand("regr 0x8000002c", "read", 5);
    if (value == kFirmwareMagic) return 1;
    value = UartRegReadCommand("regr 0x8000006c", "read", 5);
    if (value == kFirmwareMagic) return 1;
    consoleLine("magic number = " + registerText(value));
    return 0;
}

bool UART_IMP::XmodemStartDownload(const DLTCFG& cfg) {
    BurnPlan plan;
    try {
        plan = burnPlanOf(cfg, download_.verifyImage());
    } catch (const std::invalid_argument& e) {
        // A running job keeps its own failure text.
        if (!download_.running() && !read_.running()) {
            consoleLine(e.what());
            control_.fail(failureOf(e));
        }
        return false;
    }
    return XmodemStartDownload(plan);
}

bool UART_IMP::XmodemStartDownload(const BurnPlan& plan) {
    // One port carries one job at a time.
    if (read_.running()) {
        control_.fail(Failure(FailureKind::link_busy));
        return false;
    }
    return download_.start(plan);
}

bool UART_IMP::StartReadFlashData(const std::string& filepath, std::size_t filesize, bool verify) {
    if (download_.running()) {
        control_.fail(Failure(FailureKind::link_busy));
        return false;
    }
    return read_.start(filepath, filesize, verify);
}

}  // namespace zn417
