#include <sys/ioctl.h>

#include "device/low_latency.h"
#include "device/sysfs_attribute.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace zn417 {

int systemIoctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

bool requestLowLatency(int fd, SerialIoctl ioctlFn) {
#ifdef __linux__
    serial_struct settings{};
    if (ioctlFn(fd, TIOCGSERIAL, &settings) != 0) return false;
    // A flag that is already set counts as success without a second ioctl.
    if ((settings.flags & ASYNC_LOW_LATENCY) != 0) return true;
    settings.flags |= ASYNC_LOW_LATENCY;
    return ioctlFn(fd, TIOCSSERIAL, &settings) == 0;
#else
    (void)fd;
    (void)ioctlFn;
    return false;
#endif
}

void lowerLatencyTimer(const std::string& deviceName) {
    const std::string timer = sysfsTtyDir(deviceName) + "/device/latency_timer";
    const auto latency = readSysfsNumber(timer);
    // Best effort: a timer the system does not let us lower stays as it is, and the
    // port list's advice names it.
    if (latency && *latency > 1) (void)writeSysfsAttribute(timer, "1");
}

}  // namespace zn417
