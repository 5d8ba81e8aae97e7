#pragma once
// An adapter that dropped off the bus (unplugged, a hub brown-out) and the look for it
// coming back. A socket is where its adapter sits: at the same USB location under any
// name, or, where the system knows no location (pseudo-terminals, built-in ports), under
// the same name. Continuous burning and the window's rows look for it through one
// AdapterWatch, at most once an interval, and open what it finds with openPortAtRate.
#include <chrono>
#include <string>

#include "device/serial_port.h"
#include "store/failure.h"

namespace zn417 {

struct AdapterPlace {
    std::string name;      // what the port was opened as: a device, or a socket "usb:..."
    std::string device;    // the device that was
    std::string location;  // its USB location ("1-2.3"), "" where the system knows none
};

// Where the port's adapter sits: its name and what the system knows of its location.
[[nodiscard]] AdapterPlace adapterPlaceOf(const SerialPort& port);

// "adapter gone (/dev/ttyUSB0 at USB 1-2.3)", or "adapter gone (/dev/pts/3)".
[[nodiscard]] Failure adapterGoneFailure(const AdapterPlace& place);
[[nodiscard]] std::string adapterGoneReason(const AdapterPlace& place);
// Whether a failure says that its adapter went away: one of its clauses or causes is of
// that kind.
[[nodiscard]] bool saysAdapterGone(const Failure& failure);

// What to open for the place now ("" when nothing is there): a socket's name while a
// device sits there, the device found at the location, or the same name.
[[nodiscard]] std::string adapterAt(const AdapterPlace& place);

// A pseudo-terminal's dead handle stays open while it is away: its number cannot go to
// another terminal meanwhile, which would be another chip under the same name. Any
// other is closed at once, so that the system can give a returning adapter its name
// again (a USB serial driver keeps a name while a handle holds it).
[[nodiscard]] bool keepHandleWhileAway(const SerialPort& port);

class AdapterWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kScanInterval{1000};

    explicit AdapterWatch(AdapterPlace place, std::chrono::milliseconds interval = kScanInterval);
    // The device to open once the adapter is back, else "". Looks only when the interval
    // has passed since the last look (the first look is at once).
    [[nodiscard]] std::string look(Clock::time_point now = Clock::now());
    // How long until the next look is due (zero when it is).
    [[nodiscard]] std::chrono::milliseconds untilNextLook(
        Clock::time_point now = Clock::now()) const;
    [[nodiscard]] const AdapterPlace& place() const { return place_; }

  private:
    AdapterPlace place_;
    std::chrono::milliseconds interval_;
    Clock::time_point next_{};
};

}  // namespace zn417
