// The emulated chip's XMODEM receiver against a sender neither it nor the tool shares
// code with: lrzsz's `sx -k` (XMODEM-1K, CRC) fills the flash with the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

// Collects for the whole span and never returns early, even once bytes have come. The descriptor
// must be non-blocking: a blocking read on a silent line would hold the loop past its end. A
// failed read counts as no bytes yet.
std::string readFor(int fd, std::chrono::milliseconds span) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
}

TEST_F(AgainstEmulatedChip, LrzszSenderFillsTheFlash) {
    if (::access("/usr/bin/sx", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
    const std::size_t size = 5000;
    auto file = image(size, 3, "payload.bin");
    auto expected = readBytes(file);
    ChipOnPty line(chip(50));

    int slave = ::open(line.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios settings{};
    tcgetattr(slave, &settings);
    // Raw mode keeps the terminal from echoing or translating bytes. It belongs to the terminal,
    // not to this descriptor, and the chip's hostRate reads the speed set here.
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    tcsetattr(slave, TCSANOW, &settings);
    ASSERT_EQ(::write(slave, "U", 1), 1);
    EXPECT_NE(readFor(slave, std::chrono::milliseconds(300)).find("?>"), std::string::npos);
    ASSERT_EQ(::write(slave, "f erase\nxmodem\n", 15), 15);
    readFor(slave, std::chrono::milliseconds(3000));  // the erase, the receiver's lines

    ChildProcess sx;
    // Opened afresh without O_NONBLOCK, so sx gets blocking input and output.
    sx.workIn(dir).open(0, line.port(), O_RDWR).open(1, line.port(), O_RDWR);
    sx.writeTo(2, dir / "sx.txt");
    pid_t pid = sx.start({"/usr/bin/sx", "-k", "-X", file.string()});
    ASSERT_GT(pid, 0);
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop above already reaped sx, this call returns -1, not 0, and leaves status as it
    // was. Only an sx still running after about 30 s (3000 x 10 ms) is killed.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "sx did not end: " << slurp(dir / "sx.txt");
    }
    ::close(slave);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir / "sx.txt");
    auto flash = line.chip->flash();
    // 5000 is no multiple of 128 or 1024, so only the file's own bytes are compared, not the last
    // block's padding.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    EXPECT_EQ(line.chip->counters().transfersDone, 1u);
}

}  // namespace
}  // namespace zn417::test
