// lrzsz's sx, a peer that we did not write, sends a file by XMODEM-1K through a
// pseudo-terminal into the simulated chip's receiver; the chip's flash must then hold it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "sim/simulated_chip.h"

namespace zn417::sim {
namespace {

using namespace std::chrono_literals;

bool sxInstalled() {
    return ::access("/usr/bin/sx", X_OK) == 0 || std::system("command -v sx >/dev/null 2>&1") == 0;
}

// The tool's end of the line: the slave opened raw at 9600 with plain termios.
class HostLine {
  public:
    explicit HostLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~HostLine() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    void write(const std::string& text) const {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads byte by byte until `lines` line ends or `marker` arrived, so that nothing
    // after them is taken from the line; empty on time-out.
    std::string readUntil(int lines, const std::string& marker = "") const {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(fd_, &c, 1) != 1) continue;
            got.push_back(c);
            if (c == '\n' && --lines == 0) return got;
            if (!marker.empty() && got.find(marker) != std::string::npos) return got;
        }
        return {};
    }

  private:
    int fd_;
};

// Runs `sx` with its standard input and output on the line; its exit status, or -1.
int runSx(int lineFd, const std::string& file, bool oneK) {
    std::vector<std::string> args = {"sx", "-X"};
    if (oneK) args.push_back("-k");
    args.insert(args.end(), {"-b", "-q", file});
    pid_t pid = test::ChildProcess()
                    .attach(0, lineFd)
                    .attach(1, lineFd)
                    .open(2, "/dev/null", O_WRONLY)
                    .start(std::move(args));
    if (pid < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + 120s;  // hang guard only
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SxCase {
    const char* name;
    bool crc;
    bool oneK;
    std::size_t size;
};

void PrintTo(const SxCase& c, std::ostream* os) {
    *os << c.name;
}

class LrzszSx : public ::testing::TestWithParam<SxCase> {};

TEST_P(LrzszSx, FlashHoldsTheFileThatSxSent) {
    if (!sxInstalled()) GTEST_SKIP() << "lrzsz's sx is not installed";
    const SxCase& c = GetParam();

    std::vector<char> content(c.size);
    std::mt19937 gen(static_cast<unsigned>(c.size));
    for (auto& b : content) b = static_cast<char>(gen() & 0xFF);
    auto path = std::filesystem::temp_directory_path() /
                ("zn417_sx_" + std::to_string(::getpid()) + "_" + c.name + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));

    ChipConfig config;
    config.hasFirmware = false;  // erased flash, as after "f erase"
    config.xmodemCrc = c.crc;
    SimulatedChip chip(config);
    HostLine line(chip.devicePath());
    ASSERT_GE(line.fd(), 0);

    line.write("U");
    ASSERT_NE(line.readUntil(-1, "?>"), "") << "no prompt";
    line.write("xmodem\n");
    ASSERT_NE(line.readUntil(2), "") << "no answer to xmodem";

    EXPECT_EQ(runSx(line.fd(), path.string(), c.oneK), 0);
    std::filesystem::remove(path);

    chip.inspect([&](ChipModel& model) {
        EXPECT_EQ(model.xmodemTransfers(), 1);
        ASSERT_GE(model.lastXmodemBytes(), content.size());
        EXPECT_LT(model.lastXmodemBytes(), content.size() + 1024);
        const Bytes& flash = model.flash();
        EXPECT_TRUE(
            std::equal(content.begin(), content.end(), flash.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
        // sx fills the last block with 0x1A
        for (std::size_t i = content.size(); i < model.lastXmodemBytes(); ++i)
            ASSERT_EQ(flash[i], 0x1A) << i;
        EXPECT_EQ(model.mode(), ChipModel::Mode::Shell);
        // The frames really were of the asked size.
        auto frames = model.wireLog().select(WireDirection::HostToChip, WireKind::RawBlock);
        ASSERT_FALSE(frames.empty());
        bool anyOneK = std::any_of(frames.begin(), frames.end(),
                                   [](const WireEntry& f) { return f.bytes[0] == 0x02; });
        EXPECT_EQ(anyOneK, c.oneK);
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, LrzszSx,
                         ::testing::Values(SxCase{"crc_1k", true, true, 300 * 1024 + 77},
                                           SxCase{"checksum_1k", false, true, 40000},
                                           SxCase{"crc_128", true, false, 5000}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zn417::sim
