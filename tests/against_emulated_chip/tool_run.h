#pragma once
// Runs the real `zn417` as a child in a folder of its own, with a bound on its run time,
// and an emulated chip on a fresh pseudo-terminal for it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/emulated_chip/emulated_chip.h"

namespace zn417::test {

struct ToolResult {
    int exitCode = -1;  // -1: killed at its bound
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::string text = slurp(file);
    return {text.begin(), text.end()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// `meanwhile` is called with the child's pid every 20 ms while it runs.
inline ToolResult runTool(const std::filesystem::path& dir, std::vector<std::string> args,
                          std::chrono::seconds bound = std::chrono::seconds(120),
                          const std::function<void(pid_t)>& meanwhile = {}) {
    args.insert(args.begin(), ZN417_TOOL);
    ChildProcess child;
    child.workIn(dir).writeTo(1, dir / "stdout.txt").writeTo(2, dir / "stderr.txt");
    child.open(0, "/dev/null", O_RDONLY).defaultSignal(SIGPIPE);
    ToolResult result;
    pid_t pid = child.start(args);
    if (pid < 0) return result;
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        if (meanwhile) meanwhile(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = slurp(dir / "stdout.txt");
    result.err = slurp(dir / "stderr.txt");
    return result;
}

// One emulated chip on its own pseudo-terminal, the tool's rate read from the slave.
struct ChipOnPty {
    Pty pty;
    std::unique_ptr<EmulatedChip> chip;

    explicit ChipOnPty(EmulatedChipOptions options) : pty(openPty()) {
        options.hostRate = [fd = pty.master] { return terminalRate(fd); };
        chip = std::make_unique<EmulatedChip>(pty.master, std::move(options));
    }
    ~ChipOnPty() {
        chip.reset();
        ::close(pty.master);
    }
    const std::string& port() const { return pty.slavePath; }
};

}  // namespace zn417::test
