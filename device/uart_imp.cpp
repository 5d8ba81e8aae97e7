#include "device/uart_imp.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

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

}  // namespace

UART_IMP::UART_IMP(SerialPort& UartSer_, int UartID_, MessageQueue& MessQueue_)
    : UartSer(UartSer_), UartID(UartID_), MessQueue(MessQueue_), QECfg(std::make_unique<QECFG>()) {}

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
    UartSer.resetInputBuffer();
    UartSer.write(command + "\n");

    // The chip echoes every command line; whatever comes first is taken as the echo.
    Bytes echo = UartSer.readLine();
    if (debugOn()) spdlog::debug("{}", escapeBytes(echo));

    std::string text;
    for (;;) {
        Bytes raw = UartSer.readLine();
        text = replyText(raw);
        if (debugOn()) {
            spdlog::debug("read line {}", escapeBytes(raw));
            spdlog::debug("{}", text);
        }
        if (text.find(expect_ack) != std::string::npos) return {true, text};
        if (retry <= 0) return {false, text};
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
    UartSer.resetInputBuffer();
    UartSer.write(command + "\n");
    Bytes echo = UartSer.readLine();
    if (debugOn()) spdlog::debug("{}", escapeBytes(echo));
    Bytes data = UartSer.read(length);
    consoleLine(fmt::format("read size={}", data.size()));
    bool complete = data.size() == length;
    return {complete, std::move(data)};
}

std::pair<bool, Bytes> UART_IMP::UartSendCommandRecvFile(const std::string& command,
                                                         std::size_t length) {
    return UartSendCommandRecv(command, length);
}

void UART_IMP::PutMessage2UI(const std::string& message, int val) {
    MessQueue.post(PortEvent{UartID, message, val});
}

std::string UART_IMP::JobFailText() const {
    std::lock_guard guard(failLock_);
    return failText_;
}

void UART_IMP::setFailText(const std::string& text) {
    std::lock_guard guard(failLock_);
    failText_ = text;
}

void UART_IMP::checkStop() const {
    if (StopRequested) throw FlowError("job stopped");
}

}  // namespace zn417
