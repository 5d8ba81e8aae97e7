// `zn417 burn --mode all` of an image into 1 and into 8 simulated chips paced at
// the working rate (10 bits a byte, both directions). Prints, per run, the ratio of
// each port's transfer time (first block to the end) to the wire time of its frames
// (size x 1029/1024 x 10 / baud), the whole run's wall time against that wire time
// and against the 1-port run, and the tool's CPU time against its wall time.
// Targets: transfer ratio at most 1.05; the 8-port run at most 1.03 x the 1-port
// run and 1.10 x the wire time; CPU under 5 % of one core for 8 ports. The
// simulated chips run in this process, not in the tool's. With a latency the
// chips' bytes reach the tool like through a USB adapter with that latency timer.
//
// Usage: bench_burn [KiB] [BAUD] [LATENCY_MS]   (default 256 921600 0)
#include <fcntl.h>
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
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulated_chip.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

unsigned kBaud = 921600;

fs::path toolPath() {
    fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "app" / "zn417";
}

struct Outcome {
    bool ok = false;
    std::string text;
    double wall = 0, cpu = 0;
    std::vector<double> transfer;  // of the ports that transferred
    std::vector<double> sync;      // from the trace: each port's synchronisation
};

Outcome burn(const fs::path& dir, const std::vector<std::string>& ports) {
    std::vector<std::string> args = {toolPath().string(),
                                     "burn",
                                     "--image",
                                     "image.bin",
                                     "--mode",
                                     "all",
                                     "--json",
                                     "--baud",
                                     std::to_string(kBaud),
                                     "--trace",
                                     "trace.jsonl"};
    for (const auto& p : ports) {
        args.push_back("--port");
        args.push_back(p);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto outFile = dir / "out.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome o;
    pid_t pid = 0;
    auto start = Clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return o;
    posix_spawn_file_actions_destroy(&actions);
    fs::remove(dir / "trace.jsonl");
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    o.wall = std::chrono::duration<double>(Clock::now() - start).count();
    o.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(outFile);
    for (std::string line; std::getline(in, line);) {
        o.text += line + "\n";
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("result", "") == "success") {
            o.transfer.push_back(j.value("transfer_seconds", 0.0));
        }
    }
    std::ifstream trace(dir / "trace.jsonl");
    for (std::string line; std::getline(trace, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) o.sync.push_back(j["phases"].value("sync", 0.0));
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t kib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
    std::size_t size = kib * 1024;
    if (argc > 2) kBaud = static_cast<unsigned>(std::atol(argv[2]));
    const int latencyMs = argc > 3 ? std::atoi(argv[3]) : 0;
    if (!fs::exists(toolPath())) {
        std::fprintf(stderr, "zn417 not found at %s\n", toolPath().c_str());
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / ("zn417-bench-burn-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::string image(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            image[i] = static_cast<char>((i * 2654435761u) >> 24);
        std::ofstream(dir / "image.bin", std::ios::binary) << image;
    }
    const double wire = static_cast<double>(size) * 1029.0 / 1024.0 * 10.0 / kBaud;
    std::printf("image %zu bytes, %u baud paced, USB latency %d ms, wire time %.3f s\n", size,
                kBaud, latencyMs, wire);
    bool allOk = true;
    double onePortWall = 0.0;
    for (int ports : {1, 8}) {
        // A run in which a simulated chip fails to synchronise measures nothing; it is
        // shown and the run repeated with fresh chips (a few times at most).
        Outcome o;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            zn417::sim::ChipConfig config;
            config.usbLatencyMs = latencyMs;
            zn417::sim::SimFarm farm(ports, config, /*pace=*/true);
            o = burn(dir, farm.paths());
            if (o.ok && o.transfer.size() == static_cast<std::size_t>(ports)) break;
            std::printf("%d port(s), attempt %d: not every port succeeded\n%s", ports, attempt,
                        o.text.c_str());
        }
        if (!o.ok || o.transfer.size() != static_cast<std::size_t>(ports)) {
            allOk = false;
            if (o.transfer.empty()) continue;
            std::printf("figures of the last attempt, %zu of %d ports transferred at once:\n",
                        o.transfer.size(), ports);
        }
        double worst = *std::max_element(o.transfer.begin(), o.transfer.end());
        double best = *std::min_element(o.transfer.begin(), o.transfer.end());
        double cpuShare = o.cpu / o.wall * 100.0;
        if (ports == 1) onePortWall = o.wall;
        std::printf(
            "%d port(s): transfer %.3f..%.3f s, transfer/wire %.4f..%.4f (target <= 1.05); "
            "whole run %.2f s, run/wire %.4f%s; CPU %.3f s = %.2f %% of one core%s\n",
            ports, best, worst, best / wire, worst / wire, o.wall, o.wall / wire,
            ports == 8 && onePortWall > 0
                ? (" (target <= 1.10), run/1-port run " +
                   std::to_string(o.wall / onePortWall).substr(0, 6) + " (target <= 1.03)")
                      .c_str()
                : "",
            o.cpu, cpuShare, ports == 8 ? " (target < 5 %)" : "");
        if (!o.sync.empty()) {
            std::printf("%d port(s): sync %.3f..%.3f s per port (all ports at once)\n", ports,
                        *std::min_element(o.sync.begin(), o.sync.end()),
                        *std::max_element(o.sync.begin(), o.sync.end()));
        }
    }
    fs::remove_all(dir);
    return allOk ? 0 : 1;
}
