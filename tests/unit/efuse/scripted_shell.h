#pragma once
// A boot shell played by the test on the master side of a pseudo-terminal: it
// echoes each command line and answers it with the lines a responder gives. The
// default responder runs "regr"/"regw" against an EfuseModel; a test wraps it to
// make one exchange go wrong (no "reg" in 31 lines, a read with only empty lines).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/message_queue.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "sim/efuse_model.h"

namespace zn417::test {

class ScriptedShell {
  public:
    using Responder = std::function<std::vector<std::string>(const std::string& line)>;

    explicit ScriptedShell(Responder responder) : responder_(std::move(responder)) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        path_ = ::ttyname(slave_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedShell() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    ScriptedShell(const ScriptedShell&) = delete;
    ScriptedShell& operator=(const ScriptedShell&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Runs fn while the shell does not answer: the responder's state (the model)
    // is read this way.
    template <class F>
    decltype(auto) inspect(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)();
    }

    // "regr ADDR" -> "read ADDR = VALUE"; "regw ADDR VALUE" -> "reg ADDR <= VALUE".
    static Responder modelResponder(sim::EfuseModel& model) {
        return [&model](const std::string& line) -> std::vector<std::string> {
            std::istringstream in(line);
            std::string cmd, address, value;
            in >> cmd >> address >> value;
            const auto a = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
            if (cmd == "regr") {
                std::ostringstream out;
                out << "read " << address << " = 0x" << std::hex
                    << model.readRegister(a).value_or(0);
                return {out.str()};
            }
            model.writeRegister(a, static_cast<std::uint32_t>(std::stoul(value, nullptr, 16)));
            return {"reg " + address + " <= " + value};
        };
    }

  private:
    void run() {
        std::string line;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char c = 0;
            if (::read(master_, &c, 1) != 1) continue;
            if (c == '\r') continue;
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            std::string out = line + "\r\n";
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
                for (const std::string& reply : responder_(line)) out += reply + "\r\n";
            }
            send(out);
            line.clear();
        }
    }
    void send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    Responder responder_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A link on an open port to a scripted shell, as a port row would hold it.
struct ShellLink {
    explicit ShellLink(const ScriptedShell& shell, int id = 0) {
        port.setBaudrate(921600);
        port.setTimeout(1.0);
        port.open(shell.path());
        link = std::make_unique<UART_IMP>(port, id, queue);
    }
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
};

}  // namespace zn417::test
