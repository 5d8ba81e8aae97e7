// Synchronisation with the boot shell: auto-baud at 9600 (or a shell already at the
// working rate), then the working rate.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "device/baud_rates.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/console.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSyncTimeout = 0.2;
// A chip that keeps talking without ever showing the prompt, or without ever
// falling silent after the rate command, fails like a silent one.
constexpr int kMaxPromptLines = 64;
constexpr std::size_t kMaxDrainBytes = 64 * 1024;
constexpr auto kMaxSyncStep = std::chrono::seconds(2);
constexpr std::size_t kSyncLineLimit = 4096;
constexpr int kRateConfirmLines = 5;
// Lines a shell found at the working rate may send before its "Xtal:": the end of a
// cancelled receiver, the answer to the noise line, the echo.
constexpr int kProbeLines = 8;
// A busy line is quiet once nothing came for longer than a reply's pause.
constexpr double kQuietGapSeconds = 0.3;
constexpr std::size_t kBusyReadPiece = 4096;
// The wait covers a whole dump of a 2 MiB flash at the working rate; a chip that talks
// longer (a firmware logging, a dump at a low rate) fails within a minute.
constexpr std::size_t kLongestOutput = 2 * 1024 * 1024;
constexpr double kMinBusyWait = 10.0;
constexpr double kMaxBusyWait = 60.0;

std::string rateCommand(unsigned baudrate) {
    return fmt::format("\nb {}\n", baudrate);
}

// A line of the shell's answer to "U": up to its line feed or the line's silence, as a
// line read, but also ended by the prompt itself, which the shell sends without a line
// end before it waits (a line read would wait out the time-out after it).
Bytes answerLine(SerialPort& port, Clock::time_point deadline) {
    constexpr std::size_t kPromptLook = 64;  // a prompt further into a line waits for its end
    Bytes line;
    while (line.size() < kSyncLineLimit && Clock::now() < deadline) {
        Bytes got = port.read(1);
        if (got.empty()) break;
        line.push_back(got[0]);
        if (got[0] == '\n') break;
        if (line.size() <= kPromptLook && replyText(line).starts_with("?>")) break;
    }
    return line;
}

}  // namespace

bool UART_IMP::promptAfterAutoBaud() {
    UartSer.setBaudrate(IAP_SYNC_BAUDRATE);
    UartSer.setTimeout(kSyncTimeout);
    UartSer.resetInputBuffer();
    UartSer.write(std::string("U"));
    auto deadline = Clock::now() + kMaxSyncStep;
    for (int lines = 0; lines < kMaxPromptLines && Clock::now() < deadline; ++lines) {
        Bytes raw = answerLine(UartSer, deadline);
        if (replyText(raw).starts_with("?>")) return true;
        if (raw.empty()) break;  // silence; a line of white space is not silence
    }
    return false;
}

bool UART_IMP::shellAnswersAt(unsigned baudrate, bool announce) {
    if (announce) {
        consoleLine(fmt::format("no prompt at {}; looking for a shell still at {}",
                                IAP_SYNC_BAUDRATE, baudrate));
    }
    UartSer.setBaudrate(baudrate);
    UartSer.resetInputBuffer();
    // Two CANs end a receiver that a tool left waiting without cancelling it (a shell
    // takes them as a line of its own); the line feed then ends that line, and whatever
    // noise the 9600 "U" left in the shell's line.
    UartSer.write(std::string("\x18\x18") + rateCommand(baudrate));
    for (int i = 0; i < kProbeLines; ++i) {
        Bytes raw = UartSer.readLine(kSyncLineLimit);
        if (replyText(raw).find("Xtal:") != std::string::npos) return true;
        if (raw.empty()) break;
    }
    return false;
}

void UART_IMP::UartSyncPort() {
    consoleLine("call Uart Sync Port");
    syncStart_ = Clock::now();
    if (promptAfterAutoBaud()) return;
    // A chip left powered after an earlier session still runs its shell at the rate
    // that session chose, and to it the "U" at 9600 was noise. Its shell answers a
    // rate command at that rate; the rate switch that follows then runs at it.
    if (shellAnswersAt(UartBaudrate)) return;
    // A chip that took none of that may be busy sending: what it sends then, and what
    // it answers once done with the commands it took in meanwhile, is waited out.
    if (waitForQuietLine() && shellAnswersAt(UartBaudrate, false)) return;
    throw FlowError(Failure(FailureKind::sync_port_error));
}

bool UART_IMP::waitForQuietLine() {
    const double bound =
        busyLineSeconds_ > 0.0
            ? busyLineSeconds_
            : std::clamp(wireSeconds(kLongestOutput, UartBaudrate), kMinBusyWait, kMaxBusyWait);
    UartSer.setBaudrate(UartBaudrate);
    UartSer.setTimeout(kQuietGapSeconds);
    struct RestoreTimeout {
        SerialPort& port;
        ~RestoreTimeout() { port.setTimeout(kSyncTimeout); }
    } restore{UartSer};
    if (UartSer.read(kBusyReadPiece).empty()) return false;
    consoleLine(fmt::format("the chip is still sending at {}; waiting up to {:.0f} s for it to end",
                            UartBaudrate, bound));
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bound));
    while (!UartSer.read(kBusyReadPiece).empty()) {
        // A kept-area write-back resynchronises too: it is never cut by a stop.
        if (stopHeeded()) throw FlowError(Failure(FailureKind::job_stopped));
        if (Clock::now() >= deadline) {
            throw FlowError(Failure(
                FailureKind::sync_port_error_because,
                {fmt::format("the chip kept sending for {:.0f} s (still busy with an earlier "
                             "session's read?); wait for it or power-cycle it",
                             bound)}));
        }
    }
    consoleLine(fmt::format("the line fell quiet after {:.1f} s",
                            std::chrono::duration<double>(Clock::now() - start).count()));
    return true;
}

bool UART_IMP::ChipAnswers(bool freshOnly) {
    syncStart_ = Clock::now();
    return promptAfterAutoBaud() || (!freshOnly && shellAnswersAt(UartBaudrate, false));
}

void UART_IMP::UartSyncBaudrate(unsigned baudrate) {
    consoleLine(fmt::format("call Uart Sync Baudrate = {}", baudrate));
    UartSer.resetInputBuffer();
    const std::string command = rateCommand(baudrate);
    UartSer.write(command);

    // What the shell answers at the old rate is dropped until the line is quiet.
    auto deadline = Clock::now() + kMaxSyncStep;
    std::size_t drained = 0;
    rateCommandAnswered_ = false;
    while (!UartSer.read(1).empty()) {
        rateCommandAnswered_ = true;
        if (++drained > kMaxDrainBytes || Clock::now() >= deadline) {
            throw FlowError(Failure(FailureKind::sync_baudrate_error));
        }
    }

    UartSer.setBaudrate(baudrate);
    consoleLine(fmt::format("baudrate set {}", baudrate));
    UartSer.write(command);
    for (int i = 0; i < kRateConfirmLines; ++i) {
        std::string text = replyText(UartSer.readLine(kSyncLineLimit));
        consoleLine(text);
        if (text.find("Xtal:") != std::string::npos) {
            consoleLine("sync baudtate success");
            syncSeconds_ = std::chrono::duration<double>(Clock::now() - syncStart_).count();
            return;
        }
        consoleLine(".");
    }
    throw FlowError(Failure(FailureKind::sync_baudrate_error));
}

}  // namespace zn417
