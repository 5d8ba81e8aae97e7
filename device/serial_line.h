#pragma once
// The system side of a SerialPort: one device handle and the calls that block on
// it, per platform (serial_line_posix.cpp: termios + poll; serial_line_win32.cpp:
// overlapped I/O). The portable side (serial_port.cpp) holds the buffer, the
// settings and the leases that keep a handle open while a call uses it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/serial_port.h"

namespace zn417 {

using SerialClock = std::chrono::steady_clock;

// Whether the port is still the one a call began on: a close or a reopen from
// another thread moves the generation on, and the call must end with "port closed".
struct CallTicket {
    const std::atomic<std::uint64_t>& generation;
    std::uint64_t began;
    [[nodiscard]] bool current() const { return generation.load() == began; }
};

class SerialLine {
  public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens `name` raw, 8N1, at `rate`, held exclusively: "port NAME is in use"
    // when another holds it. Throws PortError; the line stays closed then.
    void open(const std::string& name, unsigned rate);
    [[nodiscard]] bool isOpen() const;
    // Closes the handle; no call may use it any more.
    void close();
    // Ends every wait in progress at once (a close is under way); close() rearms it.
    void wake();
    // Whether the driver took the low-latency request made at open.
    [[nodiscard]] bool lowLatency() const;

    void setBaudrate(unsigned rate);
    // Appends what the line holds to `buffer`, waiting until `deadline` for at least
    // one byte; `want` bytes are expected. False when the deadline came with nothing.
    [[nodiscard]] bool readInto(Bytes& buffer, std::size_t want, SerialClock::time_point deadline,
                                const CallTicket& call);
    void write(const Bytes& bytes, SerialClock::time_point deadline, const CallTicket& call);
    void discardInput();
    void discardOutput();

    // Whether the device last opened as `name` has left the system (its adapter unplugged,
    // a hub brown-out): the name no longer names it, or its handle was hung up.
    [[nodiscard]] bool deviceGone(const std::string& name) const;
    // Whether a serial device of that name is there now.
    [[nodiscard]] static bool devicePresent(const std::string& name);
    // Whether the device last opened is a pseudo-terminal (whose number the system gives
    // the next terminal as soon as no handle holds it).
    [[nodiscard]] bool pseudoTerminal() const;

  private:
    struct Handle;  // the platform's descriptor and its wake-up
    std::unique_ptr<Handle> handle_;
};

}  // namespace zn417
