#pragma once
// What each serial port of the system is: its name, the USB adapter behind it and
// the socket it sits in (the physical USB location). Device names move between
// boots and with the hub port; the location stays with the socket, so a port may
// be named "usb:LOCATION" wherever one is taken. One file per platform gathers the
// facts (port_list_posix.cpp: libserialport and sysfs; port_list_win32.cpp: the
// registry and SetupAPI); what they read is outside input and bounded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

struct PortInfo {
    std::string name;      // "/dev/ttyUSB0", "COM7": what opens the port
    std::string location;  // "1-2.3" on Linux, a location path on Windows; "" unknown
    std::string vid;       // 4 lower-case hex digits, "" where no USB adapter serves it
    std::string pid;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string description;
    // An FTDI adapter's latency timer, where the system shows it.
    std::optional<unsigned> latencyMs;
    // What the adapter costs a burn and how to change it ("" when nothing to say).
    std::string advice;
};

// Every port the system shows, sorted by name. Throws PortError when the system
// cannot list its ports at all.
[[nodiscard]] std::vector<PortInfo> listPortInfos();

// The port of that name in `ports`, or nullptr.
[[nodiscard]] const PortInfo* findPort(const std::vector<PortInfo>& ports, std::string_view name);

// "usb:" followed by a location names a socket rather than a device.
inline constexpr std::string_view kSocketPrefix = "usb:";
[[nodiscard]] bool namesSocket(std::string_view name);

// The device that sits at the socket `name` names now, from `ports`; any other
// name is returned as it is. Throws PortError "no adapter at USB LOCATION" when no
// port sits there, and when two do.
[[nodiscard]] std::string deviceAt(std::string_view name, const std::vector<PortInfo>& ports);
// The same against the system's ports, listed only when `name` names a socket.
[[nodiscard]] std::string deviceAt(std::string_view name);

// The window's list entry: "COM7 · CH340 · USB 1-2.3", the name alone where the
// system knows nothing more.
[[nodiscard]] std::string portEntryText(const PortInfo& port);
// A short name of the adapter: its chip family where the ids tell it ("CH340",
// "FT232R", "CP210x"), else its product or description.
[[nodiscard]] std::string adapterName(const PortInfo& port);

// Text from sysfs or the registry made fit to show and store: at most `limit`
// bytes, valid UTF-8 only, control characters dropped, surrounding spaces trimmed.
[[nodiscard]] std::string boundedText(std::string_view raw, std::size_t limit = 128);

// An FTDI latency timer above this costs a burn its ACK waits.
inline constexpr unsigned kFastLatencyMs = 2;
// How much longer than its wire time an XMODEM burn takes at `latencyMs`, as
// bench_burn measures it (512 KiB at 921600).
[[nodiscard]] double latencyCost(unsigned latencyMs);
// "latency timer 16 ms: a burn takes about 1.4 times its wire time; HOW"
[[nodiscard]] std::string latencyAdvice(unsigned latencyMs, const std::string& howToLower);

}  // namespace zn417
