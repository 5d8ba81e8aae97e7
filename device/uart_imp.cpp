#include "device/uart_imp.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "device/baud_rates.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/xmodem_sender.h"
#include "store/console.h"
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

// The chip echoes the command line as it got it, possibly behind its prompt.
bool isEchoOf(const Bytes& raw, const std::string& command) {
    std::string text = replyText(raw);
    return text.size() >= command.size() &&
           text.compare(text.size() - command.size(), command.size(), command) == 0;
}

}  // namespace

UART_IMP::UART_IMP(SerialPort& UartSer_, int UartID_, MessageQueue& MessQueue_)
    : UartSer(UartSer_), UartID(UartID_), MessQueue(MessQueue_), QECfg(std::make_unique<QECFG>()) {
    // The job's workers log from their first command. spdlog makes its registry on first
    // use; made here, on the thread that makes the link, two workers never race to make it.
    spdlog::default_logger_raw();
}

UART_IMP::~UART_IMP() {
    if (UartXmodemThread.joinable()) UartXmodemThread.join();
    if (UartReadFlashThread.joinable()) UartReadFlashThread.join();
}

std::pair<bool, std::string> UART_IMP::UartSendCommand(const std::string& command,
                                                       const std::string& expect_ack, int retry) {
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
        if (retry <= 0 || (EndAtSilence && raw.empty())) return {false, text};
        --retry;
    }
}

std::uint32_t UART_IMP::UartRegReadCommand(const std::string& command,
                                           const std::string& expect_ack, int retry) {
    auto [found, text] = UartSendCommand(command, expect_ack, retry);
    (void)found;  // the value may also come from the last line read
    auto value = registerValueOf(text);
    if (!value) {
        throw FlowError(
            fmt::format("no register value for \"{}\": \"{}\"", command, clipped(text)));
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
    Bytes data = UartSer.read(length);
    consoleLine(fmt::format("read size={}", data.size()));
    bool complete = data.size() == length;
    return {complete, std::move(data)};
}

std::vector<Bytes> UART_IMP::skipToEcho(const std::string& command) {
    Bytes first = UartSer.readLine();
    if (debugOn()) spdlog::debug("{}", escapeBytes(first));
    if (first.empty() || isEchoOf(first, command)) return {};
    std::vector<Bytes> early{std::move(first)};
    for (int i = 0; i < kMaxLinesBeforeEcho; ++i) {
        Bytes line = UartSer.readLine();
        if (debugOn()) spdlog::debug("{}", escapeBytes(line));
        if (isEchoOf(line, command)) return {};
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

std::string UART_IMP::JobFailText() const {
    std::lock_guard guard(reportLock_);
    return failText_;
}

void UART_IMP::setFailText(const std::string& text) {
    std::lock_guard guard(reportLock_);
    failText_ = text;
}

PhaseTimes UART_IMP::Phases() const {
    std::lock_guard guard(reportLock_);
    return phases_;
}

std::string UART_IMP::JedecText() const {
    std::lock_guard guard(reportLock_);
    return jedec_;
}

void UART_IMP::notePhase(double PhaseTimes::*phase, std::chrono::steady_clock::time_point start) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard guard(reportLock_);
    phases_.*phase = seconds;
}

void UART_IMP::checkStop() const {
    if (StopRequested) throw FlowError("job stopped");
}

}  // namespace zn417
