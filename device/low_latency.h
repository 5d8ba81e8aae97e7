#pragma once
// Low-latency mode of a serial driver. USB serial adapters hold received bytes
// until a packet is full or their latency timer fires (16 ms by default on common
// adapters); XMODEM waits for an ACK after every block, so that hold alone can
// double a burn. On Linux the driver is asked through TIOCSSERIAL to set
// ASYNC_LOW_LATENCY (which, for instance, brings an FTDI adapter's timer to 1 ms).
// Terminals without serial settings (pseudo-terminals) refuse the request; that
// is not an error, the port works as it is. Newer kernels leave an FTDI adapter's
// timer alone on that request; its sysfs latency_timer is lowered as well.
#include <string>

namespace zn417 {

// The ioctl to use, replaceable so that tests can play a driver.
using SerialIoctl = int (*)(int fd, unsigned long request, void* arg);
[[nodiscard]] int systemIoctl(int fd, unsigned long request, void* arg);

// Reads the driver's serial settings, sets the low-latency flag and writes them
// back. true when the driver took it; false, with nothing changed, when the
// terminal has no such settings or refuses them. Never throws.
[[nodiscard]] bool requestLowLatency(int fd, SerialIoctl ioctlFn = systemIoctl);

// Sets the latency timer of the USB serial adapter behind `deviceName` to 1 ms
// where it has one above that and the system lets us write it. Never throws.
void lowerLatencyTimer(const std::string& deviceName);

}  // namespace zn417
