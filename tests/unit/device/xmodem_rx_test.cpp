// A peer we did not write: lrzsz's `rx` receives a transfer from our sender over
// a pseudo-terminal, and the file it writes holds the image.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "device/serial_port.h"
#include "device/xmodem_sender.h"
#include "pty_peer.h"

namespace zn417 {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// rx talks through a socket to a bridge that plays the far end of our
// pseudo-terminal. (rx on a terminal of its own flushes that terminal as it exits,
// which can swallow its last ACK before anyone reads it.)
class RxLine {
  public:
    RxLine() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_) != 0)
            throw std::runtime_error("socketpair");
        thread_ = std::thread([this] { run(); });
    }
    ~RxLine() {
        stop_ = true;
        thread_.join();
        ::close(sockets_[0]);
        ::close(sockets_[1]);
    }
    int rxEnd() const { return sockets_[0]; }
    test::PtyPeer pty;

  private:
    void run() {
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd fds[2] = {{sockets_[1], POLLIN, 0}, {pty.masterFd(), POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::read(sockets_[1], buffer, sizeof buffer);
                if (n > 0) pty.write(Bytes(buffer, buffer + n));
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    ssize_t w =
                        ::write(sockets_[1], buffer + done, static_cast<std::size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
    }
    int sockets_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `rx` on one end of a null modem and our sender on the other.
std::string transferThroughRx(const std::string& image, bool crc) {
    RxLine line;
    auto dir = std::filesystem::temp_directory_path() /
               ("zn417_rx_" + std::to_string(::getpid()) + (crc ? "c" : "s"));
    std::filesystem::create_directories(dir);
    auto out = dir / "received.bin";
    std::filesystem::remove(out);

    std::vector<std::string> args = {"rx", "-q", "-b"};
    if (crc) args.push_back("-c");
    args.push_back(out.filename().string());
    pid_t pid = test::ChildProcess()
                    .attach(0, line.rxEnd())
                    .attach(1, line.rxEnd())
                    .open(2, "/dev/null", O_WRONLY)
                    .workIn(dir)  // rx only writes below its working folder
                    .start(std::move(args));
    if (pid < 0) return "<rx did not start>";

    SerialPort port;
    port.setBaudrate(115200);
    // rx takes an EOT only after 1 s of silence behind it: wait longer than that.
    port.setTimeout(3.0);
    port.open(line.pty.path());
    XmodemSender sender([&](std::size_t n, double) { return port.read(n); },
                        [&](const Bytes& data, double) { port.write(data); });
    std::istringstream stream(image);
    bool ok = sender.send(stream, 5);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string received = readAll(out);
    std::filesystem::remove_all(dir);
    if (!ok) return "<sender failed>";
    return received;
}

TEST(XmodemWithLrzszRx, ReceivedFileHoldsTheImage) {
    for (bool crc : {true, false}) {
        for (std::size_t size : {std::size_t{3000}, std::size_t{8 * 1024}}) {
            std::string image(size, '\0');
            for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 131) >> 3);
            std::string received = transferThroughRx(image, crc);
            ASSERT_GE(received.size(), size) << received.substr(0, 40);
            EXPECT_EQ(received.substr(0, size), image) << "crc " << crc << " size " << size;
            // XMODEM carries no length: the last block's fill may stay behind.
            EXPECT_EQ(received.substr(size), std::string(received.size() - size, '\x1a'));
            EXPECT_EQ(received.size() % 1024 == 0 || received.size() == size, true);
        }
    }
}

}  // namespace
}  // namespace zn417
