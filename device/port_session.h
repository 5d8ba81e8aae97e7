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

// Returns the synchronised link. Throws PortError when the port does not open,
// and on any failure of the link or the synchronisation closes the port again
// and rethrows (FlowError "sync port error", ...).
std::unique_ptr<UART_IMP> openPortSession(SerialPort& port, const std::string& name,
                                          unsigned baudrate, int id, MessageQueue& queue);

}  // namespace zn417
