#pragma once
// The device link: every byte to and from one chip's boot shell passes through it.
// The command primitives below are the contract the other layers build on; the
// job side (download, preserved areas, read-back) adds its members here.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "device/message_queue.h"
#include "device/serial_port.h"

namespace zn417 {

constexpr unsigned IAP_SYNC_BAUDRATE = 9600;

class UART_IMP {
public:
    UART_IMP(SerialPort& UartSer, int UartID, MessageQueue& MessQueue);

    // Sends one command line, consumes the echo, then reads at most retry + 1 reply
    // lines until one contains expect_ack. Returns the flag and the last line read.
    std::pair<bool, std::string> UartSendCommand(const std::string& command,
                                                 const std::string& expect_ack, int retry = 0);
    // A register read: the last word of the reply as hex; throws FlowError without one.
    std::uint32_t UartRegReadCommand(const std::string& command, const std::string& expect_ack,
                                     int retry = 0);
    std::pair<bool, Bytes> UartSendCommandRecv(const std::string& command, std::size_t length);
    std::pair<bool, Bytes> UartSendCommandRecvFile(const std::string& command, std::size_t length);
    void PutMessage2UI(const std::string& message, int val = 0);
    bool GetUartThreadStatus() const { return ThreadStatus.load(); }

    SerialPort& UartSer;
    int UartID;
    unsigned UartBaudrate = IAP_SYNC_BAUDRATE;
    MessageQueue& MessQueue;
    std::atomic<bool> ThreadStatus{false};
};

}  // namespace zn417
