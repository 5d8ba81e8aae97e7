/*
 * Runs this program again as a child through /proc/self/exe and keeps its process id until
 * `waitpid` has collected it. From then on `ended_` bars further use of the id, which the system
 * may give to another process.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "this_process.h"

namespace zn417::test {

std::uint64_t thisProcessId() {
    return static_cast<std::uint64_t>(getpid());
}

void setEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

OtherProcess::OtherProcess(const std::string& test) {
    ChildProcess child;
    child.writeTo(1, "/dev/null").writeTo(2, "/dev/null");
    const pid_t pid = child.start(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + test});
    if (pid <= 0) throw std::runtime_error("cannot start this program again");
    handle_ = pid;
}

OtherProcess::~OtherProcess() {
    kill();
}

bool OtherProcess::endsWell(std::chrono::milliseconds bound) {
    if (ended_) return false;
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running. On a timeout `ended_` stays false, so the
    // destructor still kills the child.
    while (waitpid(static_cast<pid_t>(handle_), &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended_ = true;
    // A child ended by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void OtherProcess::kill() {
    if (ended_) return;
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    // Blocks until the killed child is collected, so no zombie stays behind.
    waitpid(static_cast<pid_t>(handle_), nullptr, 0);
    ended_ = true;
}

}  // namespace zn417::test
