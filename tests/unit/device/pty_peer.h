#pragma once
// The far end of a pseudo-terminal for link tests: the test plays the chip on
// the master side, the code under test opens path() like any serial port.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zn417::test {

class PtyPeer {
  public:
    using Bytes = std::vector<std::uint8_t>;

    PtyPeer() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        path_ = ::ttyname(slave_);
    }
    ~PtyPeer() {
        ::close(master_);
        ::close(slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& path() const { return path_; }
    int masterFd() const { return master_; }

    void write(const std::string& text) { write(Bytes(text.begin(), text.end())); }
    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Up to n bytes, returning early only when `wait` passes without a byte.
    Bytes read(std::size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
            std::uint8_t buffer[4096];
            std::size_t want = std::min(sizeof buffer, n - out.size());
            ssize_t got = ::read(master_, buffer, want);
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }

    // One line up to LF (excluded), "" on silence.
    std::string readLine(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        std::string line;
        for (;;) {
            Bytes b = read(1, wait);
            if (b.empty()) return line;
            if (b[0] == '\n') return line;
            line.push_back(static_cast<char>(b[0]));
        }
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace zn417::test
