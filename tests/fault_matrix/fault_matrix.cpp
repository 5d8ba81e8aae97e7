// The fault matrix: every step of every flow of `zn417` against a chip that falls silent,
// talks noise, loses its line, restarts or refuses at that step. Each cell runs the real
// program against a simulated chip in this process. Prints the table; fails on a success
// the chip does not back, a failure without a reason or record, a hang or a crash.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fault_matrix/matrix_flows.h"
#include "integration/app/tool_process.h"
#include "sim/fault_spec.h"

namespace zn417::matrix {
namespace {

namespace fs = std::filesystem;

constexpr auto kCellBound = std::chrono::seconds(90);  // a cell still running then hangs
constexpr const char* kKinds[] = {"silent", "garbage", "cut", "reset", "nak"};

// Cells that still show a false success, each with the reason; printed loudly, not failed.
struct KnownFailure {
    const char* cell;
    const char* why;
};
constexpr std::array<KnownFailure, 0> kKnownFailures{};

struct Cell {
    const Flow* flow;
    std::string step;
    std::string kind;
    std::string name() const { return flow->name + " " + step + ":" + kind; }
};

struct Outcome {
    int exit = -1;
    double seconds = 0;
    std::string verdict;  // "ok" or what is wrong
    std::string detail;   // the chip's side or the tool's reason
};

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.size() > 90 ? line.substr(0, 87) + "..." : line;
}

// The reason a failed run gave: its "PORT: fail: REASON" line, when standard error has
// something to say too.
std::string failReason(const test::ToolResult& r) {
    constexpr std::string_view kFail = ": fail: ";
    auto at = r.out.find(kFail);
    if (at == std::string::npos || r.err.find_first_not_of(" \r\n") == std::string::npos) return "";
    return firstLine(r.out.substr(at + kFail.size()));
}

Outcome runCell(const Cell& cell, const fs::path& root, int index) {
    const fs::path dir = root / ("cell" + std::to_string(index));
    fs::create_directories(dir);
    prepareWorkFolder(dir);
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    config.wifiMac1 = 0x02000000002AULL;  // kept areas are bound to it
    sim::applyFaultSpec("at=" + cell.step + ":" + cell.kind, config.faults);
    sim::SimulatedChip chip(config);
    const ChipBefore before = chipBefore(chip);

    std::vector<std::string> args = cell.flow->args;
    for (auto& a : args)
        if (a == "PORT") a = chip.devicePath();
    auto start = std::chrono::steady_clock::now();
    test::ToolResult r = test::ToolProcess(dir, args).wait(kCellBound);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.exit = r.exit;
    const bool reached = chip.inspect([](sim::ChipModel& m) { return m.stepFaultBegun(); });
    const std::string record = test::fileText(dir / "record.txt");
    if (r.killed) {
        o.verdict = "HANG";
    } else if (r.signal != 0 || r.exit < 0) {
        o.verdict = "CRASH";
        o.detail = "signal " + std::to_string(r.signal);
    } else if (!reached) {
        o.verdict = "STEP NOT REACHED";
        o.detail = failReason(r);
    } else if (r.exit == 0) {
        o.detail = successBacked(*cell.flow, chip, before, dir);
        o.verdict = o.detail.empty() ? "ok" : "FALSE SUCCESS";
    } else {
        o.detail = failReason(r);
        if (o.detail.empty())
            o.verdict = "NO REASON";
        else if (cell.flow->recorded && record.find("Success:0 Fail:1") == std::string::npos)
            o.verdict = "NOT RECORDED";
        else
            o.verdict = "ok";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return o;
}

const KnownFailure* knownFailure(const std::string& name) {
    for (const auto& k : kKnownFailures)
        if (name == k.cell) return &k;
    return nullptr;
}

int run(int jobs, const std::string& filter) {
    const std::vector<Flow> flows = matrixFlows();
    std::vector<Cell> cells;
    for (const Flow& flow : flows)
        for (const std::string& step : flow.steps)
            for (const char* kind : kKinds) {
                Cell c{&flow, step, kind};
                if (c.name().find(filter) != std::string::npos) cells.push_back(c);
            }
    std::random_device seed;
    const fs::path root = fs::temp_directory_path() / ("zn417-matrix-" + std::to_string(seed()));
    fs::create_directories(root);

    std::vector<Outcome> outcomes(cells.size());
    std::atomic<std::size_t> next = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < cells.size();)
                outcomes[i] = runCell(cells[i], root, static_cast<int>(i));
        });
    for (auto& t : pool) t.join();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    fs::remove_all(root, ec);

    int bad = 0, known = 0, successes = 0;
    double slowest = 0;
    std::printf("%-34s %4s %7s  %-16s %s\n", "flow step:fault", "exit", "seconds", "chip agrees",
                "detail");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::string verdict = o.verdict;
        if (verdict != "ok") {
            if (const KnownFailure* k = knownFailure(cells[i].name())) {
                verdict = "KNOWN FAILURE";
                ++known;
                std::printf("!!! KNOWN FAILURE %s: %s\n", cells[i].name().c_str(), k->why);
            } else {
                ++bad;
            }
        }
        successes += o.exit == 0 ? 1 : 0;
        slowest = std::max(slowest, o.seconds);
        std::printf("%-34s %4d %7.1f  %-16s %s\n", cells[i].name().c_str(), o.exit, o.seconds,
                    verdict.c_str(), o.detail.c_str());
    }
    std::printf(
        "\n%zu cells (%d flows), %d exits 0, %d wrong, %d known failures; slowest cell %.1f s, "
        "wall %.1f s with %d at a time\n",
        cells.size(), static_cast<int>(flows.size()), successes, bad, known, slowest, wall, jobs);
    if (known > 0) std::printf("!!! %d KNOWN FAILURES: see the lines marked above\n", known);
    return bad == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zn417::matrix

int main(int argc, char** argv) {
    int jobs = 16;
    std::string filter;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--jobs") jobs = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--only") filter = argv[i + 1];
    }
    return zn417::matrix::run(jobs, filter);
}
