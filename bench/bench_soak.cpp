// A production day in miniature: one `zn417 sim --chips 8` process serves RUNS burns,
// each a fresh `zn417 burn --mode all` of an image into all eight chips. After each
// tenth of the runs it prints the simulator's resident size (VmRSS) and the largest
// resident size a burn process reached in that tenth (wait4's ru_maxrss). Both must
// stay flat: the run fails (exit 1) when either ends more than kMarginKiB above its
// figure after the first tenth, or when a burn fails.
//
// Usage: bench_soak [RUNS] [KiB]   (default 100 2048)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChips = 8;
constexpr long kMarginKiB = 4 * 1024;

fs::path toolPath() {
    fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "app" / "zn417";
}

pid_t spawn(std::vector<std::string> args, const fs::path& dir, const fs::path& out) {
    args.insert(args.begin(), toolPath().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// VmRSS of a running process in KiB; 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// An image of `kib` KiB that carries the firmware magic at 0x2c.
void writeImage(const fs::path& file, std::size_t kib) {
    std::string image(kib * 1024, '\0');
    std::mt19937 gen(7);
    for (auto& c : image) c = static_cast<char>(gen() & 0xFF);
    const char magic[4] = {'\x64', '\xE1', '\xD1', '\xED'};  // 0xEDD1E164, little endian
    image.replace(0x2c, 4, magic, 4);
    std::ofstream(file, std::ios::binary) << image;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const std::size_t kib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 2048;
    if (!fs::exists(toolPath())) {
        std::fprintf(stderr, "zn417 not found at %s\n", toolPath().c_str());
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("zn417-soak-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeImage(dir / "image.bin", kib);

    const pid_t sim =
        spawn({"sim", "--chips", std::to_string(kChips), "--link", "links"}, dir, dir / "sim.txt");
    const fs::path lastLink = dir / "links" / ("zn417-sim" + std::to_string(kChips - 1));
    for (int i = 0; i < 500 && !fs::is_symlink(fs::symlink_status(lastLink)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sim <= 0 || !fs::is_symlink(fs::symlink_status(lastLink))) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    std::vector<std::string> burn = {"burn", "--image", "image.bin", "--mode", "all"};
    for (int i = 0; i < kChips; ++i) {
        burn.push_back("--port");
        burn.push_back((dir / "links" / ("zn417-sim" + std::to_string(i))).string());
    }

    std::printf("%d runs of %d chips, %zu KiB image\n", runs, kChips, kib);
    std::printf("%8s %10s %16s %10s\n", "runs", "sim MiB", "burn max MiB", "seconds");
    const int tenth = std::max(1, runs / 10);
    long simFirst = 0, toolFirst = 0, simLast = 0, toolLast = 0, toolTenth = 0;
    int failures = 0;
    const auto start = Clock::now();
    for (int run = 1; run <= runs; ++run) {
        const pid_t pid = spawn(burn, dir, dir / "burn.txt");
        int status = 0;
        rusage usage{};
        if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ++failures;
        }
        toolTenth = std::max(toolTenth, usage.ru_maxrss);
        if (run % tenth == 0 || run == runs) {
            simLast = residentKiB(sim);
            toolLast = toolTenth;
            if (simFirst == 0) {
                simFirst = simLast;
                toolFirst = toolLast;
            }
            std::printf("%8d %10.1f %16.1f %10.0f\n", run, mib(simLast), mib(toolLast),
                        std::chrono::duration<double>(Clock::now() - start).count());
            std::fflush(stdout);
            toolTenth = 0;
        }
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    fs::remove_all(dir);

    const bool simFlat = simLast <= simFirst + kMarginKiB;
    const bool toolFlat = toolLast <= toolFirst + kMarginKiB;
    std::printf(
        "simulator %+.1f MiB, burn %+.1f MiB after the first tenth (margin %.0f MiB); "
        "%d failed burns\n",
        mib(simLast - simFirst), mib(toolLast - toolFirst), mib(kMarginKiB), failures);
    if (!simFlat || !toolFlat || failures != 0) {
        std::printf("FAIL\n");
        return 1;
    }
    std::printf("flat\n");
    return 0;
}
