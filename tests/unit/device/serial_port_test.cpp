// SerialPort against a raw pseudo-terminal pair: the test plays the chip on the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "device/serial_port.h"
#include "sim/chip_model.h"
#include "sim/pty_endpoint.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Checks timeouts, line splitting, rate changes and closing from another thread by opening
// SerialPort on the slave path and exchanging bytes through the master. The fixture opens the port
// before each of its test bodies; tests that need a closed port or a simulated chip build their
// own objects. Where a blocking call is tested against a close or reopen, a helper thread acts
// while the main thread sits in the call, and is joined before the locals it captured go away.
// Time limits are wide, so a slow machine passes but a read that used up a long timeout does not.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Goes by length, not by a terminator, so zero bytes survive and binary blocks compare exactly.
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A pseudo-terminal pair; the test writes and reads the master.
struct Pty {
    int master = -1;
    // Kept open beside the port's own descriptor: terminal settings and the input queue belong to
    // the device, so tests can inspect through it what the port did.
    int slave = -1;
    std::string path;
    Pty() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path = name;
    }
    ~Pty() {
        // Goes through closeMaster() so that a test which already hung up does not close the
        // descriptor twice.
        closeMaster();
        if (slave >= 0) ::close(slave);
    }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void send(const std::string& s) const {
        // ASSERT leaves only this helper, not the calling test, which runs on with the failure
        // recorded.
        ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // What the tool wrote, waiting up to 5 s for `n` bytes.
    std::string receive(std::size_t n) const {
        std::string out;
        auto end = Clock::now() + 5s;
        while (out.size() < n && Clock::now() < end) {
            // Waits in slices of 100 ms so that the 5 s limit is checked again even when nothing
            // arrives.
            pollfd pf{master, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0) continue;
            char buf[256];
            // Never takes more than is still missing, so bytes beyond n stay queued for the next
            // call.
            ssize_t got = ::read(master, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0) out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Waits (hang guard 5 s) until the slave's input queue holds `n` bytes.
    void awaitQueued(int n) const {
        auto end = Clock::now() + 5s;
        int queued = 0;
        while (Clock::now() < end) {
            // A finished write to the master does not mean the slave can read the bytes yet, hence
            // the polling of the queue length.
            if (::ioctl(slave, FIONREAD, &queued) == 0 && queued >= n) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "bytes never reached the slave, queued " << queued;
    }
};

class SerialPortTest : public ::testing::Test {
  protected:
    // Declared before port, so the port is destroyed first, while both descriptors still exist.
    Pty pty;
    SerialPort port;
    void SetUp() override { port.open(pty.path); }
};

TEST_F(SerialPortTest, OpensAtDefaultRateAndWritesEveryByte) {
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.name(), pty.path);
    EXPECT_EQ(sim::PtyEndpoint::hostBaudrate(pty.slave), 9600u);
    port.write(std::string("regr 0x08D00800\n"));
    EXPECT_EQ(pty.receive(16), "regr 0x08D00800\n");
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_THROW(port.write(std::string("x")), PortError);
    EXPECT_THROW(port.read(1), PortError);
}

TEST_F(SerialPortTest, LineReadReturnsAtLineFeedWellBeforeTimeout) {
    // The long timeout makes the 10 s limit below meaningful: only the line feed can end the read
    // that early.
    port.setTimeout(20.0);
    std::thread chip([&] {
        std::this_thread::sleep_for(50ms);
        pty.send("?>");  // no line end yet: the read must go on waiting
        std::this_thread::sleep_for(50ms);
        pty.send(" prompt\nXtal: 40M\nrest");
    });
    auto start = Clock::now();
    Bytes line = port.readLine();
    double took = secondsSince(start);
    chip.join();
    EXPECT_EQ(text(line), "?> prompt\n");
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(text(port.readLine()), "Xtal: 40M\n");  // the second line came in the same chunk
    port.setTimeout(0.2);
    EXPECT_EQ(text(port.readLine()), "rest");  // time-out: what arrived, without LF
    EXPECT_EQ(text(port.readLine()), "");      // silence
}

TEST_F(SerialPortTest, RawReadReturnsWhatArrivedWhenTimeoutRanOut) {
    port.setTimeout(0.3);
    pty.send("12345");
    auto start = Clock::now();
    Bytes got = port.read(4096);
    // The limit lies a little under the 0.3 s timeout to leave room for timer rounding.
    EXPECT_GE(secondsSince(start), 0.25);  // it waited for the rest
    EXPECT_EQ(text(got), "12345");
}

TEST_F(SerialPortTest, RawReadReturnsAsSoonAsAllBytesArrived) {
    port.setTimeout(20.0);
    pty.send("abcdefghij");
    auto start = Clock::now();
    EXPECT_EQ(text(port.read(4)), "abcd");
    // The first read may have pulled in all ten bytes, so the six left over must be handed out
    // without waiting for new input.
    EXPECT_EQ(text(port.read(6)), "efghij");
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST_F(SerialPortTest, LargeReadCollectsManyChunks) {
    std::string block(200'000, '\0');
    // Steps of 7 wrap through all 256 byte values, including zero, line feed and the flow control
    // characters, which a terminal not in raw mode would alter or swallow.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    port.setTimeout(20.0);
    // Sent from a second thread because the block is larger than the terminal queue, so someone
    // must read while it is written.
    std::thread chip([&] {
        for (std::size_t off = 0; off < block.size(); off += 1000)
            pty.send(block.substr(off, 1000));
    });
    Bytes got = port.read(block.size());
    chip.join();
    EXPECT_EQ(text(got), block);
}

TEST_F(SerialPortTest, LineWithoutLineFeedIsCutAtLimit) {
    port.setTimeout(0.3);
    pty.send(std::string(40, 'x') + "\n");
    EXPECT_EQ(text(port.readLine(16)), std::string(16, 'x'));
    EXPECT_EQ(text(port.readLine(16)), std::string(16, 'x'));
    // Of 41 bytes sent, two pieces of 16 are gone, which leaves eight letters and the line feed.
    EXPECT_EQ(text(port.readLine(16)), std::string(8, 'x') + "\n");
    // a line exactly at the limit keeps its LF out of the cut piece
    pty.send("abcd\n");
    EXPECT_EQ(text(port.readLine(4)), "abcd");
    EXPECT_EQ(text(port.readLine(4)), "\n");
}

TEST_F(SerialPortTest, BaudChangeOnOpenPortReachesPeer) {
    // Ends on 9600 so that the last check can tell that the two refused rates left the setting as
    // it was.
    for (unsigned rate : {115200u, 921600u, 1'000'000u, 2'000'000u, 3'000'000u, 9600u}) {
        port.setBaudrate(rate);
        EXPECT_EQ(port.baudrate(), rate);
        EXPECT_EQ(sim::PtyEndpoint::hostBaudrate(pty.slave), rate) << rate;
    }
    EXPECT_THROW(port.setBaudrate(0), PortError);
    EXPECT_THROW(port.setBaudrate(3'000'001), PortError);
    EXPECT_EQ(port.baudrate(), 9600u);
}

TEST(SerialPortRate, RateSetBeforeOpenIsApplied) {
    Pty pty;
    SerialPort port;
    // The port is still closed here, so the rate must be kept and applied by open().
    port.setBaudrate(460800);
    port.open(pty.path);
    EXPECT_EQ(sim::PtyEndpoint::hostBaudrate(pty.slave), 460800u);
}

TEST_F(SerialPortTest, DiscardDropsBufferedAndQueuedInput) {
    port.setTimeout(5.0);
    pty.send("Astale line\n");
    ASSERT_EQ(text(port.read(1)), "A");  // the rest now sits in the port's own buffer
    pty.send("queued in the kernel\n");
    // Without this wait the 21 bytes could arrive after the reset and be read as the fresh line.
    pty.awaitQueued(21);
    port.resetInputBuffer();
    pty.send("fresh\n");
    EXPECT_EQ(text(port.readLine()), "fresh\n");
    port.resetOutputBuffer();  // nothing pending; must simply work
}

TEST_F(SerialPortTest, CloseFromAnotherThreadUnblocksReadQuickly) {
    port.setTimeout(30.0);
    Clock::time_point closedAt;
    std::thread ui([&] {
        std::this_thread::sleep_for(200ms);
        // Taken just before close(), so the latency includes the close itself. The main thread
        // reads it only after join().
        closedAt = Clock::now();
        port.close();
    });
    auto start = Clock::now();
    EXPECT_THROW(port.readLine(), PortError);
    auto ended = Clock::now();
    ui.join();
    double latencyMs = std::chrono::duration<double, std::milli>(ended - closedAt).count();
    std::printf("close -> blocked read ended: %.3f ms\n", latencyMs);
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_LT(latencyMs, 1000.0);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, ReopenFromAnotherThreadNeverReadsTheNewPort) {
    Pty other;
    other.send("from the new port\n");
    // The new port must already hold data: a blocked read that moved over to it would then return
    // these 18 bytes instead of throwing.
    other.awaitQueued(18);
    port.setTimeout(30.0);
    std::thread ui([&] {
        std::this_thread::sleep_for(100ms);
        port.open(other.path);
    });
    EXPECT_THROW(port.read(100), PortError);
    ui.join();
    EXPECT_EQ(port.name(), other.path);
    port.setTimeout(5.0);
    other.send("after\n");
    // open() starts from an empty input queue: only what came after is read
    EXPECT_EQ(text(port.readLine()), "after\n");
}

TEST_F(SerialPortTest, CloseUnblocksWriteToStalledLine) {
    // nobody reads the master: a large write fills the queue and blocks
    port.setTimeout(30.0);
    port.setBaudrate(3'000'000);
    std::thread ui([&] {
        std::this_thread::sleep_for(200ms);
        port.close();
    });
    // 4 MiB is far more than the terminal queue holds, so the write is still blocked when the port
    // closes after 200 ms.
    EXPECT_THROW(port.write(Bytes(4 * 1024 * 1024, 0x55)), PortError);
    ui.join();
}

TEST_F(SerialPortTest, HangUpOfPeerIsAnErrorNotAHang) {
    port.setTimeout(0.5);
    pty.closeMaster();
    auto start = Clock::now();
    // An empty line and a PortError are both accepted; what is fixed is that the call ends soon.
    try {
        Bytes got = port.readLine();
        EXPECT_TRUE(got.empty());
    } catch (const PortError&) {
    }
    EXPECT_LT(secondsSince(start), 5.0);
}

// The contract against a simulated chip is in tests/contract/serial_port_contract.cpp,
// shared with the wine suite.

TEST(SimFarmTest, EveryChipAnswersOnItsOwnPath) {
    sim::SimFarm farm(3);
    ASSERT_EQ(farm.size(), 3);
    auto paths = farm.paths();
    std::sort(paths.begin(), paths.end());
    // On a sorted list, unique() returns the end only if no two paths are equal.
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    for (int i = 0; i < farm.size(); ++i) {
        SerialPort port;
        port.open(farm.chip(i).devicePath());
        port.setTimeout(0.5);
        port.write(std::string("U"));
        bool prompt = false;
        // Other lines may come before the prompt, so up to ten are read. The rfind from position 0
        // tests whether the line begins with it.
        for (int n = 0; n < 10 && !prompt; ++n) prompt = text(port.readLine()).rfind("?>", 0) == 0;
        EXPECT_TRUE(prompt) << "chip " << i;
    }
    // each chip draws its own faults
    EXPECT_NE(farm.chip(0).inspect([](sim::ChipModel& m) { return m.config().faults.seed; }),
              farm.chip(1).inspect([](sim::ChipModel& m) { return m.config().faults.seed; }));
}

TEST(SimulatedChipCut, CutLineEndsReadsWithAnErrorOrSilence) {
    sim::ChipConfig config;
    config.faults.cutAfterBytes = 8;
    sim::SimulatedChip chip(config);
    SerialPort port;
    port.open(chip.devicePath());
    port.setTimeout(0.3);
    port.write(std::string("regr 0x08D00800\n"));  // 16 bytes: the line goes dead midway
    auto start = Clock::now();
    try {
        // Twenty silent reads of 0.3 s take about 6 s, well inside the limit below.
        for (int i = 0; i < 20; ++i) (void)port.readLine();
    } catch (const PortError&) {
    }
    EXPECT_LT(secondsSince(start), 20.0);  // never a hang
    // The chip's side may notice the cut later than the reads end, so its state is polled for up
    // to 5 s.
    for (auto end = Clock::now() + 5s; !chip.lineClosed() && Clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(chip.lineClosed());
    // The dead line may show at the write or only at the following read; either one satisfies the
    // check.
    EXPECT_THROW(
        {
            port.write(std::string("U"));
            (void)port.readLine();
        },
        PortError);
}

TEST(SerialPortOpen, RejectsMissingPathAndNonTerminal) {
    SerialPort port;
    EXPECT_THROW(port.open("/nonexistent/ttyZN417"), PortError);
    // A writable array, since mkstemp puts the real name in place of the X characters. The file
    // exists but is no terminal.
    char file[] = "/tmp/zn417-notatty-XXXXXX";
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_THROW(port.open(file), PortError);
    EXPECT_FALSE(port.isOpen());
    ::unlink(file);
}

TEST(SerialPortList, NamesAreSorted) {
    // The ports depend on the machine, so only the order is checked, and an empty list passes.
    auto names = SerialPort::listPorts();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
}  // namespace zn417
