#pragma once
// Opening a port the way a port row does: open at the working rate with a 1 s
// read time-out, build the link, synchronise (auto-baud, 100 ms pause, rate
// switch). Used by the command line, which owns its ports like the window's rows.
#include <memory>
#include <string>

#include "device/message_queue.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"

namespace zn417 {

// Opens the port at the working rate without sending anything, so that a port that
// does not exist or that another process holds is found before any chip is touched.
// Throws std::invalid_argument for a rate no chip runs (the port stays closed) and
// PortError when the port does not open.
void openPortAtRate(SerialPort& port, const std::string& name, unsigned baudrate);

// Builds the link on a port that openPortAtRate opened and synchronises the chip.
// Returns the synchronised link; on any failure closes the port and rethrows
// (FlowError "sync port error", ...). fallBack: the chip is left where its shell
// answered (9600, or a rate an earlier session left it at), for the port's burn to switch
// it to the rate its socket holds (RateFallback).
[[nodiscard]] std::unique_ptr<UART_IMP> startPortSession(SerialPort& port, unsigned baudrate,
                                                         int id, MessageQueue& queue,
                                                         bool fallBack = false);

// Both of the above in one.
[[nodiscard]] std::unique_ptr<UART_IMP> openPortSession(SerialPort& port, const std::string& name,
                                                        unsigned baudrate, int id,
                                                        MessageQueue& queue);

}  // namespace zn417
