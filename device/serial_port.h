#pragma once
// A serial port at 8N1 with blocking, time-limited reads, driven by one thread at
// a time. close() or open() from another thread ends a blocked read or write
// within 100 ms with a PortError; such a call never reads from the reopened port.
// open() is exclusive across processes: a port that another process or another
// SerialPort holds fails at once with PortError "port NAME is in use".
// The buffering is portable (serial_port.cpp); the system calls are SerialLine's
// (serial_line.h), one file per platform.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/port_error.h"
#include "device/port_identity.h"

namespace zn417 {

using Bytes = std::vector<std::uint8_t>;

class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `name` at the current baud rate (default 9600), 8N1, raw. A socket
    // ("usb:1-2.3", device/port_list.h) opens the device there now; name() stays the
    // name given. Throws PortError.
    void open(const std::string& name);
    // Never fails: the port is closed when it returns, whatever the system's close
    // said (a vanished device included).
    void close();
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::string name() const;
    // The socket and adapter of the port last opened, taken at its open and kept after
    // its close; empty after a failed open.
    [[nodiscard]] PortIdentity identity() const;
    // Whether the driver took the low-latency request made at open (device/low_latency.h).
    [[nodiscard]] bool lowLatency() const;

    // Standard and non-standard rates up to 3 Mbit/s; takes effect at once on an open port.
    void setBaudrate(unsigned rate);
    [[nodiscard]] unsigned baudrate() const;

    void setTimeout(double seconds);
    [[nodiscard]] double timeout() const;

    void write(const Bytes& bytes);
    void write(const std::string& text);
    // Up to n bytes: returns when n have arrived or the time-out ran out.
    [[nodiscard]] Bytes read(std::size_t n);
    // Up to and including the first LF, or what arrived when the time-out ran out
    // (empty = silence). `limit` bounds the line so that a chip that never sends
    // LF cannot make it grow without end.
    [[nodiscard]] Bytes readLine(std::size_t limit = 64 * 1024);

    void resetInputBuffer();
    void resetOutputBuffer();

    // The system's serial ports, sorted as plain text (what each is: listPortInfos).
    [[nodiscard]] static std::vector<std::string> listPorts();

    // Whether the device this port was last opened on has left the system (its adapter
    // unplugged, a hub brown-out), open or closed since. False before any open.
    [[nodiscard]] bool deviceGone() const;
    // The device the last open opened (the one a socket named then), kept after its close.
    [[nodiscard]] std::string device() const;
    // Whether that device is a pseudo-terminal.
    [[nodiscard]] bool pseudoTerminal() const;
    // Whether a serial device of that name is there now.
    [[nodiscard]] static bool devicePresent(const std::string& name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zn417
