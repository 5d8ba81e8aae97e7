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
    void setHostBaud(unsigned hostBaud) override { reportedHostBaud = hostBaud; }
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

}  // namespace
}  // namespace zn417::sim
