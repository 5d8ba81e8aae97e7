// A station's throughput: eight paced chips, CHIPS chips per port, an operator who
// needs SWAP seconds to swap a chip (up to SPREAD more), and one port in eight whose
// chips are slower (each ACK of their receiver comes SLOW_MS late, as from a chip
// whose flash writes slowly). Two ways of working, in chips per hour:
//   batch:      start press -> the slowest chip done -> all eight swapped -> press
//   continuous: every port on its own (ContinuousPort): burn, swap, next chip
// each against the limit, wire time + swap time per chip and port.
//
// Usage: bench_station [KiB] [BAUD] [CHIPS] [SWAP] [SPREAD] [SLOW_MS]
//        (default 1024 921600 3 3 0.5 6)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/burn_plan.h"
#include "device/continuous_port.h"
#include "device/message_queue.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "sim/simulated_chip.h"
#include "store/console.h"

namespace {

namespace fs = std::filesystem;
using namespace zn417;
using Clock = std::chrono::steady_clock;

constexpr int kPorts = 8;
constexpr int kOperatorNoticeMs = 800;  // the simulated operator's idle before a swap

struct Settings {
    std::size_t kib = 1024;
    unsigned baud = 921600;
    int chips = 3;
    double swap = 3.0;
    double spread = 0.5;
    int slowMs = 6;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

sim::ChipConfig chipConfig(const Settings& s, bool operatorSwaps) {
    sim::ChipConfig config;
    if (operatorSwaps) {
        const int swapMs = static_cast<int>(s.swap * 1000);
        config.swap = {.awayMs = std::max(0, swapMs - kOperatorNoticeMs),
                       .spreadMs = static_cast<int>(s.spread * 1000),
                       .idleMs = std::min(swapMs, kOperatorNoticeMs)};
    }
    return config;
}

void slowLastPort(const Settings& s, int i, sim::ChipConfig& config) {
    if (i == kPorts - 1) config.faults.ackDelayMs = s.slowMs;
}

struct Station {
    Station(const Settings& s, bool operatorSwaps)
        : farm(kPorts, chipConfig(s, operatorSwaps), /*pace=*/true,
               [&s](int i, sim::ChipConfig& c) { slowLastPort(s, i, c); }) {
        for (int i = 0; i < kPorts; ++i) {
            ports.push_back(std::make_unique<SerialPort>());
            openPortAtRate(*ports.back(), farm.chip(i).devicePath(), s.baud);
            links.push_back(std::make_unique<UART_IMP>(*ports.back(), i, queue));
            links.back()->UartBaudrate = s.baud;
        }
    }
    sim::SimFarm farm;
    MessageQueue queue;
    std::vector<std::unique_ptr<SerialPort>> ports;
    std::vector<std::unique_ptr<UART_IMP>> links;
};

// Returns the seconds until the last chip's swap is over; false in ok on any failure.
double runBatch(const Settings& s, const BurnPlan& plan, bool& ok) {
    Station station(s, /*operatorSwaps=*/false);
    const auto begin = Clock::now();
    for (int round = 0; round < s.chips; ++round) {
        std::vector<std::thread> jobs;
        std::vector<int> failed(kPorts, 0);
        for (int i = 0; i < kPorts; ++i) {
            jobs.emplace_back([&, i] {
                UART_IMP& link = *station.links[static_cast<std::size_t>(i)];
                try {
                    link.UartSyncPort();
                    link.UartSyncBaudrate(s.baud);
                    if (!link.XmodemStartDownload(plan)) throw std::runtime_error("not started");
                    link.WaitDownload();
                    failed[static_cast<std::size_t>(i)] = link.JobFailText().empty() ? 0 : 1;
                } catch (const std::exception&) {
                    failed[static_cast<std::size_t>(i)] = 1;
                }
            });
        }
        for (auto& j : jobs) j.join();
        for (int f : failed) ok = ok && f == 0;
        const double slowest = seconds(Clock::now() - begin);
        // The operator swaps all eight: new chips, powered up at the sync rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s.swap * 1000)));
        station.farm.powerCycleAll();
        std::printf("  batch round %d: slowest chip done at %.1f s\n", round + 1, slowest);
    }
    return seconds(Clock::now() - begin);
}

double runContinuous(const Settings& s, const BurnPlan& plan, bool& ok,
                     std::vector<double>& portSeconds) {
    Station station(s, /*operatorSwaps=*/true);
    StationChips known;  // outlives the workers
    std::vector<std::unique_ptr<ContinuousPort>> workers;
    const auto begin = Clock::now();
    for (int i = 0; i < kPorts; ++i) {
        workers.push_back(
            std::make_unique<ContinuousPort>(*station.links[static_cast<std::size_t>(i)], plan,
                                             known, ContinuousOptions{.count = s.chips}));
        workers.back()->start();
    }
    portSeconds.assign(kPorts, 0.0);
    for (int i = 0; i < kPorts; ++i) {
        ContinuousPort& w = *workers[static_cast<std::size_t>(i)];
        w.wait();
        // The last chip still has to be swapped before the socket is free again.
        portSeconds[static_cast<std::size_t>(i)] = seconds(Clock::now() - begin) + s.swap;
        while (auto r = w.takeResult()) ok = ok && r->success;
        ok = ok && w.chipsBurned() == s.chips;
    }
    double last = 0;
    for (double p : portSeconds) last = std::max(last, p);
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (argc > 1) s.kib = std::strtoul(argv[1], nullptr, 10);
    if (argc > 2) s.baud = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    if (argc > 3) s.chips = std::atoi(argv[3]);
    if (argc > 4) s.swap = std::atof(argv[4]);
    if (argc > 5) s.spread = std::atof(argv[5]);
    if (argc > 6) s.slowMs = std::atoi(argv[6]);

    const fs::path dir = fs::temp_directory_path() /
                         ("zn417-bench-station-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const auto previous = fs::current_path();
    fs::current_path(dir);  // quad_enable.ini and console noise stay here
    {
        std::ofstream image(dir / "image.bin", std::ios::binary);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < s.kib * 1024; ++i) image.put(static_cast<char>(rng()));
    }
    BurnPlan plan;
    plan.image = (dir / "image.bin").string();
    plan.baudrate = s.baud;
    setConsoleTarget(ConsoleTarget::Nowhere);

    const double wire = static_cast<double>(s.kib) * 1029.0 * 10.0 / s.baud;
    const double limitPerPort = 3600.0 / (wire + s.swap);
    std::printf(
        "%zu KiB at %u, %d chips per port, swap %.1f s (+ up to %.1f s), slow port's "
        "ACKs %d ms late; wire time %.2f s\n",
        s.kib, s.baud, s.chips, s.swap, s.spread, s.slowMs, wire);

    bool batchOk = true;
    const double batch = runBatch(s, plan, batchOk);
    bool contOk = true;
    std::vector<double> portSeconds;
    const double cont = runContinuous(s, plan, contOk, portSeconds);

    const double chips = static_cast<double>(kPorts * s.chips);
    const double batchRate = chips * 3600.0 / batch;
    const double contRate = chips * 3600.0 / cont;
    double normalRate = 0;  // the seven ports with normal chips, continuous
    for (int i = 0; i < kPorts - 1; ++i) normalRate += s.chips * 3600.0 / portSeconds[i];
    double stationRate = normalRate + s.chips * 3600.0 / portSeconds[kPorts - 1];
    std::printf("limit: %.0f chips/h per port, %.0f for the station\n", limitPerPort,
                kPorts * limitPerPort);
    std::printf("batch:      %.1f s, %.0f chips/h (%.3f of the limit)%s\n", batch, batchRate,
                batchRate / (kPorts * limitPerPort), batchOk ? "" : "  FAILURES");
    std::printf(
        "continuous: %.1f s to the last chip, %.0f chips/h by the slowest port's end, "
        "%.0f chips/h with each port at its own pace (%.3f of the limit); "
        "the seven normal ports %.3f of theirs%s\n",
        cont, contRate, stationRate, stationRate / (kPorts * limitPerPort),
        normalRate / ((kPorts - 1) * limitPerPort), contOk ? "" : "  FAILURES");
    std::printf("continuous / batch: %.2f\n", stationRate / batchRate);
    fs::current_path(previous);
    fs::remove_all(dir);
    return batchOk && contOk ? 0 : 1;
}
