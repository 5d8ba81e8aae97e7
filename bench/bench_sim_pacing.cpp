// How close the paced simulator comes to a real line: at 921600 baud with 10 bits a
// byte a UART carries 92,160 bytes/s. Measures both directions through the real serial
// code and a pseudo-terminal:
//   chip -> host: the simulated chip's "f dump" of 1 MiB,
//   host -> chip: 1 MiB written by the host into a paced endpoint whose model only counts.
// Usage: bench_sim_pacing [KiB]   (default 1024; each direction takes about 11 s per MiB)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "device/serial_port.h"
#include "sim/chip_model.h"
#include "sim/pty_endpoint.h"
#include "sim/simulated_chip.h"

namespace {

using zn417::Bytes;
using zn417::SerialPort;
using zn417::sim::Clock;

constexpr unsigned kBaud = 921600;
constexpr double kLineRate = kBaud / 10.0;  // bytes per second

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

bool report(const char* what, double bytes, double seconds) {
    double rate = bytes / seconds;
    double deviation = (rate - kLineRate) / kLineRate * 100.0;
    bool ok = std::fabs(deviation) <= 2.0;
    std::printf("%-34s %9.0f bytes in %7.3f s = %9.1f bytes/s, %+.3f %% of %.0f  %s\n", what, bytes,
                seconds, rate, deviation, kLineRate, ok ? "within 2%" : "OUT OF 2%");
    return ok;
}

// Synchronises at 9600 and moves host and chip to kBaud, as the tool does.
bool syncTo(SerialPort& port, unsigned baud) {
    port.setBaudrate(9600);
    port.setTimeout(0.5);
    port.write(std::string("U"));
    bool prompt = false;
    for (int i = 0; i < 10 && !prompt; ++i) prompt = text(port.readLine()).rfind("?>", 0) == 0;
    if (!prompt) return false;
    std::string rateCommand = "\nb " + std::to_string(baud) + "\n";
    port.resetInputBuffer();
    port.write(rateCommand);
    port.setTimeout(0.2);
    while (!port.read(1).empty()) {
    }
    port.setBaudrate(baud);
    port.write(rateCommand);
    for (int i = 0; i < 5; ++i) {
        if (text(port.readLine()).find("Xtal:") != std::string::npos) return true;
    }
    return false;
}

bool chipToHost(std::size_t size) {
    zn417::sim::SimulatedChip chip({}, /*pace=*/true);
    SerialPort port;
    port.open(chip.devicePath());
    if (!syncTo(port, kBaud)) {
        std::printf("chip -> host: synchronisation failed\n");
        return false;
    }
    port.resetInputBuffer();
    port.write("f dump " + std::to_string(size) + "\n");
    port.setTimeout(5.0);
    Bytes echo = port.readLine();
    Bytes first = port.read(1);  // the clock starts with the first data byte
    auto t0 = Clock::now();
    port.setTimeout(static_cast<double>(size) / kLineRate * 2 + 5);
    Bytes rest = port.read(size - 1);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (echo.empty() || first.size() != 1 || rest.size() != size - 1) {
        std::printf("chip -> host: short dump (%zu of %zu bytes)\n", rest.size() + first.size(),
                    size);
        return false;
    }
    return report("chip -> host (f dump, real model)", static_cast<double>(rest.size()), seconds);
}

// Takes everything and notes when it came.
struct CountingModel : zn417::sim::LineModel {
    std::size_t total = 0;
    std::size_t firstChunk = 0;
    Clock::time_point firstAt;
    Clock::time_point lastAt;
    void receive(const Bytes& bytes, unsigned, Clock::time_point now) override {
        if (total == 0) {
            firstChunk = bytes.size();
            firstAt = now;
        }
        total += bytes.size();
        lastAt = now;
    }
    Bytes transmit(Clock::time_point) override { return {}; }
    std::optional<Clock::time_point> nextWake() const override { return std::nullopt; }
    unsigned baudrate() const override { return kBaud; }
    bool lineCut() const override { return false; }
};

bool hostToChip(std::size_t size) {
    CountingModel model;
    std::mutex mutex;
    zn417::sim::PtyEndpoint endpoint(model, mutex, /*pace=*/true);
    std::thread runner([&] { endpoint.run(); });
    SerialPort port;
    port.setBaudrate(kBaud);
    port.open(endpoint.slavePath());
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    port.setTimeout(5.0);
    port.write(data);
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (model.total >= size) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    endpoint.stop();
    runner.join();
    if (model.total != size) {
        std::printf("host -> chip: %zu of %zu bytes arrived\n", model.total, size);
        return false;
    }
    double seconds = std::chrono::duration<double>(model.lastAt - model.firstAt).count();
    return report("host -> chip (write, counting model)",
                  static_cast<double>(size - model.firstChunk), seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    if (kib == 0 || kib > 2048) kib = 1024;  // the flash holds 2 MiB
    std::printf("paced simulator at %u baud: %zu KiB each way, line rate %.0f bytes/s\n", kBaud,
                kib, kLineRate);
    bool ok = chipToHost(kib * 1024);
    ok = hostToChip(kib * 1024) && ok;
    return ok ? 0 : 1;
}
