// The low-latency request: taken by a driver that has serial settings, skipped
// without error by a terminal that has none.
#include "device/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "device/serial_port.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

// A USB serial driver as the ioctl sees it: settings with some flags already set.
struct FakeDriver {
    int gets = 0;
    int sets = 0;
    int setError = 0;  // errno for TIOCSSERIAL, 0 = accepted
    serial_struct settings{};
};
FakeDriver* driver = nullptr;

int fakeIoctl(int /*fd*/, unsigned long request, void* arg) {
    auto* s = static_cast<serial_struct*>(arg);
    if (request == TIOCGSERIAL) {
        ++driver->gets;
        *s = driver->settings;
        return 0;
    }
    if (request == TIOCSSERIAL) {
        ++driver->sets;
        if (driver->setError != 0) {
            errno = driver->setError;
            return -1;
        }
        driver->settings = *s;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

TEST(LowLatency, SetsTheFlagAndKeepsTheDriversOtherSettings) {
    FakeDriver fake;
    fake.settings.flags = ASYNC_SPD_HI;
    fake.settings.baud_base = 24000000;
    driver = &fake;
    EXPECT_TRUE(requestLowLatency(3, fakeIoctl));
    EXPECT_EQ(fake.sets, 1);
    EXPECT_EQ(fake.settings.flags, ASYNC_SPD_HI | ASYNC_LOW_LATENCY);
    EXPECT_EQ(fake.settings.baud_base, 24000000);

    // already in low-latency mode: nothing is written
    EXPECT_TRUE(requestLowLatency(3, fakeIoctl));
    EXPECT_EQ(fake.sets, 1);
}

TEST(LowLatency, ADriverThatRefusesLeavesThePortAsItIs) {
    FakeDriver fake;
    fake.setError = EPERM;
    driver = &fake;
    EXPECT_FALSE(requestLowLatency(3, fakeIoctl));
    EXPECT_EQ(fake.settings.flags, 0);
}

TEST(LowLatency, APseudoTerminalOpensWithoutItAndWorks) {
    sim::SimulatedChip chip;
    SerialPort port;
    ASSERT_NO_THROW(port.open(chip.devicePath()));
    EXPECT_FALSE(port.lowLatency());
    port.setTimeout(1.0);
    port.write(std::string("U"));
    EXPECT_FALSE(port.readLine().empty());  // the chip answers through the same port
}

}  // namespace
}  // namespace zn417
