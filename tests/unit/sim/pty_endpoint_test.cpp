// The pseudo-terminal endpoint with a small stand-in model; the test plays the tool on
// the slave path.
#include "sim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

namespace zn417::sim {
namespace {

using namespace std::chrono_literals;

// Answers every byte with its upper-case form; can schedule output, cut the line, and
// records what came in and at which host rate.
struct ShoutingModel : LineModel {
    Bytes received;
    std::vector<unsigned> hostBauds;
    std::vector<Clock::time_point> arrivals;  // one per received byte
    Bytes out;
    Bytes later;  // sent once `laterAt` has passed
    std::optional<Clock::time_point> laterAt;
    unsigned baud = 9600;
    bool cut = false;
    std::size_t cutAfter = SIZE_MAX;
    unsigned reportedHostBaud = 0;
    std::function<void(unsigned)> onHostBaud;  // runs inside setHostBaud()

    void receive(const Bytes& bytes, unsigned hostBaud, Clock::time_point now) override {
        received.insert(received.end(), bytes.begin(), bytes.end());
        hostBauds.push_back(hostBaud);
        arrivals.insert(arrivals.end(), bytes.size(), now);
        for (auto b : bytes) out.push_back(static_cast<std::uint8_t>(std::toupper(b)));
        if (received.size() >= cutAfter) cut = true;
    }
    Bytes transmit(Clock::time_point now) override {
        if (laterAt && now >= *laterAt) {
            out.insert(out.end(), later.begin(), later.end());
            laterAt.reset();
        }
        return std::exchange(out, {});
    }
    std::optional<Clock::time_point> nextWake() const override { return laterAt; }
    unsigned baudrate() const override { return baud; }
    bool lineCut() const override { return cut; }
    void setHostBaud(unsigned hostBaud) override {
        reportedHostBaud = hostBaud;
        if (onHostBaud) onHostBaud(hostBaud);
    }
};

class PtyEndpointTest : public ::testing::Test {
  protected:
    ShoutingModel model;
    std::mutex mutex;
    std::unique_ptr<PtyEndpoint> endpoint;
    std::thread runner;
    int tool = -1;

    void start(bool pace) {
        endpoint = std::make_unique<PtyEndpoint>(model, mutex, pace);
        runner = std::thread([this] { endpoint->run(); });
        tool = openTool();
    }
    void TearDown() override {
        if (tool >= 0) ::close(tool);
        if (endpoint) endpoint->stop();
        if (runner.joinable()) runner.join();
    }
    int openTool() const {
        int fd = ::open(endpoint->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        return fd;
    }
    template <class F>
    auto withModel(F&& fn) {
        std::lock_guard<std::mutex> lock(mutex);
        return fn(model);
    }
    void setRate(int fd, speed_t speed) const {
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    }
    void send(const std::string& s) const {
        ASSERT_EQ(::write(tool, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Up to n bytes, waiting up to `guard`; stops early on a dead line.
    std::string receive(std::size_t n, std::chrono::milliseconds guard = 5000ms) const {
        std::string got;
        auto end = Clock::now() + guard;
        while (got.size() < n && Clock::now() < end) {
            pollfd pf{tool, POLLIN, 0};
            if (::poll(&pf, 1, 50) <= 0) continue;
            char buf[512];
            ssize_t r = ::read(tool, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) got.append(buf, static_cast<std::size_t>(r));
            if (r < 0 && errno == EIO) break;
        }
        return got;
    }
};

TEST_F(PtyEndpointTest, CarriesBytesBothWaysWithTheToolsRate) {
    start(false);
    setRate(tool, B115200);
    send("regr 0x1\n");
    EXPECT_EQ(receive(9), "REGR 0X1\n");
    withModel([](ShoutingModel& m) {
        EXPECT_EQ(std::string(m.received.begin(), m.received.end()), "regr 0x1\n");
        ASSERT_FALSE(m.hostBauds.empty());
        EXPECT_EQ(m.hostBauds.back(), 115200u);
    });
}

// The tool sets a new rate and writes at once, at the worst moment: while the endpoint is
// busy with the rate it saw a moment ago. The bytes must still reach the model with the
// new rate.
TEST_F(PtyEndpointTest, BytesRightAfterARateChangeCarryTheNewRate) {
    start(false);
    bool moved = false;
    withModel([&](ShoutingModel& m) {
        m.onHostBaud = [&](unsigned baud) {
            if (baud != 57600 || moved) return;
            moved = true;
            setRate(tool, B115200);
            send("x");
        };
    });
    setRate(tool, B57600);
    EXPECT_EQ(receive(1), "X");
    withModel([](ShoutingModel& m) {
        ASSERT_EQ(m.hostBauds.size(), 1u);
        EXPECT_EQ(m.hostBauds.back(), 115200u);
    });
}

TEST_F(PtyEndpointTest, ReportsARateChangeThatCameWithoutBytes) {
    start(false);
    setRate(tool, B57600);
    auto end = Clock::now() + 5s;
    while (withModel([](ShoutingModel& m) { return m.reportedHostBaud; }) != 57600u &&
           Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(withModel([](ShoutingModel& m) { return m.reportedHostBaud; }), 57600u);
}

TEST_F(PtyEndpointTest, SlaveIsRawBeforeTheToolSetsItUp) {
    start(false);
    send("a\r\n");  // no echo, no CR/LF translation by the line discipline
    EXPECT_EQ(receive(3), "A\r\n");
    EXPECT_EQ(receive(1, 200ms), "");
}

TEST_F(PtyEndpointTest, ScheduledOutputComesWithoutInput) {
    start(false);
    withModel([](ShoutingModel& m) {
        m.later = {'?', '>'};
        m.laterAt = Clock::now() + 100ms;
    });
    endpoint->poke();
    EXPECT_EQ(receive(2), "?>");
}

TEST_F(PtyEndpointTest, ToolMayCloseAndOpenAgain) {
    start(false);
    send("x");
    EXPECT_EQ(receive(1), "X");
    ::close(tool);
    tool = openTool();
    send("y");
    EXPECT_EQ(receive(1), "Y");
}

TEST_F(PtyEndpointTest, CutLineLeavesTheToolADeadLine) {
    start(false);
    withModel([](ShoutingModel& m) { m.cutAfter = 4; });
    send("abcd");
    auto end = Clock::now() + 5s;
    while (!endpoint->lineClosed() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(endpoint->lineClosed());
    pollfd pf{tool, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 1000), 1);
    EXPECT_TRUE(pf.revents & POLLHUP);
    char c;
    EXPECT_LE(::read(tool, &c, 1), 0);  // end of file or EIO: the line is dead
}

// Paced: 10 bits a byte at the chip's rate, in both directions. Only lower bounds are
// checked; the benchmark measures the rate itself.
TEST_F(PtyEndpointTest, PacingHoldsBytesToTheBaudRate) {
    start(true);
    setRate(tool, B9600);
    std::string data(192, 'q');  // 0.2 s at 9600
    auto t0 = Clock::now();
    send(data);
    std::string back = receive(data.size());
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(back, std::string(192, 'Q'));
    // in: 0.2 s, out: 0.2 s, overlapping except for the first and last bytes
    EXPECT_GE(took, 0.19);
    withModel([&](ShoutingModel& m) {
        ASSERT_EQ(m.arrivals.size(), data.size());
        double spread =
            std::chrono::duration<double>(m.arrivals.back() - m.arrivals.front()).count();
        EXPECT_GE(spread, 0.18);
    });
    // after an idle line a byte still goes at once, although 1 ms holds less than one
    // byte at 9600
    std::this_thread::sleep_for(50ms);
    send("z");
    EXPECT_EQ(receive(1), "Z");
}

// The tool's bytes go at the tool's rate, not at the chip's: a chip at 9600 that the tool
// talks to at 115200 takes the bytes in a tenth of the time (and garbles them itself).
TEST_F(PtyEndpointTest, PacingTakesTheToolsBytesAtTheToolsRate) {
    start(true);
    setRate(tool, B115200);
    std::string data(1152, 'q');  // 0.1 s at 115200, 1.2 s at 9600
    send(data);
    auto end = Clock::now() + 5s;
    while (withModel([](ShoutingModel& m) { return m.received.size(); }) < data.size() &&
           Clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    withModel([&](ShoutingModel& m) {
        ASSERT_EQ(m.arrivals.size(), data.size());
        double spread =
            std::chrono::duration<double>(m.arrivals.back() - m.arrivals.front()).count();
        EXPECT_GE(spread, 0.09);
        EXPECT_LT(spread, 0.8);
        EXPECT_EQ(m.hostBauds.back(), 115200u);
    });
}

// The paced schedule against a made-up clock: every moment of a long run, also hours in,
// where nanosecond counts are large.
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr unsigned kRates[] = {1200, 9600, 57600, 115200, 921600, 3000000};
constexpr std::int64_t kOffsets[] = {0, 2'500'000'000, 3600 * kSecondNs, 86400 * kSecondNs};

TEST(LineScheduleTest, AnIdleLineLetsAByteGoAtOnce) {
    for (unsigned baud : kRates) {
        for (std::int64_t offset : kOffsets) {
            LineSchedule line;
            // one byte now and then, at odd moments, over 10 s
            for (std::int64_t t = offset + 300'001; t < offset + 10 * kSecondNs;
                 t += 1'300'007 * 97) {
                ASSERT_GE(line.credit(t, baud), 1u) << baud << " baud at " << t << " ns";
                ASSERT_EQ(line.nextNs(t, baud), t);
                line.spend(t, 1, baud);
                line.setBacklog(false);
            }
        }
    }
}

// A tool that always has bytes: the line never stalls, a wait always ends with a byte, and
// over a second the count is the rate's, also when the reader wakes late now and then.
TEST(LineScheduleTest, ASteadyStreamKeepsTheRate) {
    for (unsigned baud : kRates) {
        for (std::int64_t offset : kOffsets) {
            LineSchedule line;
            std::int64_t t = offset;
            std::int64_t sent = 0;
            const std::int64_t byteNs = 10 * kSecondNs / baud + 1;
            for (int step = 0; t < offset + kSecondNs; ++step) {
                ASSERT_LT(step, 10'000'000) << "no progress at " << baud << " baud";
                std::size_t credit = line.credit(t, baud);
                if (credit == 0) {
                    std::int64_t next = line.nextNs(t, baud);
                    ASSERT_GT(next, t) << baud << " baud at " << t << " ns";
                    // the line never runs dry: more bytes go before the last ones are out
                    ASSERT_LE(next, line.freeNs()) << baud << " baud at " << t << " ns";
                    ASSERT_LE(next - t, std::max<std::int64_t>(byteNs, 1'000'000));
                    ASSERT_GE(line.credit(next, baud), 1u) << baud << " baud at " << next;
                    // every seventh wait ends 3 ms late, as on a loaded machine (not at
                    // the very end: there is no later look to make it up)
                    bool late = step % 7 == 0 && next < offset + kSecondNs - 10'000'000;
                    t = next + (late ? 3'000'000 : 0);
                    continue;
                }
                line.spend(t, credit, baud);
                line.setBacklog(true);
                sent += static_cast<std::int64_t>(credit);
            }
            double expected = baud / 10.0;
            // one burst (1 ms of bytes, or one byte) of slack at the end of the second
            EXPECT_NEAR(static_cast<double>(sent), expected, std::max(2.0, expected / 1000 + 2))
                << baud << " baud from " << offset << " ns";
        }
    }
}

}  // namespace
}  // namespace zn417::sim
