#pragma once
// Runs the built `zn417` as a script or an operator would: in a working folder,
// with standard output and standard error captured apart, standard error on a
// file or on a pseudo-terminal (as an operator's terminal).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace zn417::test {

struct ToolResult {
    int exit = -1;        // -1: ended by a signal
    int signal = 0;       // the signal that ended it
    bool killed = false;  // still running at the bound of wait(bound): killed
    std::string out;
    std::string err;
};

inline std::filesystem::path toolBinary() {
    const char* bin = std::getenv("ZN417_TEST_BIN");
    return std::filesystem::path(bin != nullptr ? bin : ".") / ".." / "app" / "zn417";
}

inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started tool; wait() collects what it printed.
class ToolProcess {
  public:
    ToolProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                bool stderrOnTerminal = false)
        : out_(dir / (".out" + std::to_string(counter()))),
          err_(dir / (".err" + std::to_string(counter()))) {
        const std::string tool = toolBinary().string();
        args.insert(args.begin(), tool);
        ChildProcess child;
        child.workIn(dir).writeTo(1, out_);
        if (stderrOnTerminal) {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(master_);
            ::unlockpt(master_);
            child.open(2, ::ptsname(master_), O_RDWR | O_NOCTTY);
        } else {
            child.writeTo(2, err_);
        }
        pid_ = child.start(std::move(args));
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() {
        if (pid_ > 0) wait();
        if (master_ >= 0) ::close(master_);
    }

    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }

    ToolResult wait() { return wait(std::chrono::hours(24)); }

    // Waits at most `bound`; a tool still running then is killed.
    ToolResult wait(std::chrono::milliseconds bound) {
        ToolResult result;
        if (pid_ > 0) {
            int status = -1;  // neither exited nor signalled, should waitpid fail
            auto deadline = std::chrono::steady_clock::now() + bound;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    result.killed = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            pid_ = -1;
        }
        result.out = fileText(out_);
        if (master_ >= 0) {
            // The terminal holds what the tool wrote (it exited; nothing more comes).
            ::fcntl(master_, F_SETFL, O_NONBLOCK);
            char buffer[4096];
            for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
                result.err.append(buffer, static_cast<std::size_t>(n));
        } else {
            result.err = fileText(err_);
        }
        std::error_code ec;
        std::filesystem::remove(out_, ec);
        std::filesystem::remove(err_, ec);
        return result;
    }

  private:
    static int counter() {
        static std::atomic<int> n = 0;
        return n++;
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    int master_ = -1;
    pid_t pid_ = -1;
};

inline ToolResult runTool(const std::filesystem::path& dir, std::vector<std::string> args,
                          bool stderrOnTerminal = false) {
    return ToolProcess(dir, std::move(args), stderrOnTerminal).wait();
}

}  // namespace zn417::test
