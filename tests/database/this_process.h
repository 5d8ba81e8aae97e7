#pragma once
// This test program as a process among others on one station: its id, the environment
// it hands on, and itself started again to run one disabled test as another process
// (another zn417 of the same PC), for the cases that need two processes on one file.
#include <chrono>
#include <cstdint>
#include <string>

namespace zn417::test {

std::uint64_t thisProcessId();

// Sets `name` in this process's environment, which the processes it starts inherit.
void setEnvironment(const std::string& name, const std::string& value);

class OtherProcess {
  public:
    // Starts this program again with --gtest_filter=`test` (a DISABLED_ one), its output
    // thrown away; throws std::runtime_error when it does not start.
    explicit OtherProcess(const std::string& test);
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess();  // kills it if it still runs, and waits for it

    // Waits up to `bound` for it to end by itself; true when it ended with exit code 0.
    bool endsWell(std::chrono::milliseconds bound);
    void kill();

  private:
    std::intptr_t handle_ = -1;  // the process id (POSIX) or its handle (Windows)
    bool ended_ = false;
};

}  // namespace zn417::test
