// Our XMODEM-1K sender against lrzsz's `sx -k`, each sending the same image into a
// simulated chip's "xmodem" receiver paced at 921600 baud. Prints both transfer
// times (handshake included, the receiver repeats its "C" every 50 ms), their ratio
// to the wire time of the frames, and ours/sx (target at most 1.0).
//
// Usage: bench_xmodem_vs_sx [KiB]   (default 256)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/message_queue.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/xmodem_sender.h"
#include "sim/simulated_chip.h"

// Each side gets a fresh ReadyChip, and its clock starts only once the chip has been told to
// receive. ours() runs the sender in this process over the open port, while sx() closes that port
// and hands the device path to a child process as its standard input and output. Both return
// elapsed seconds and report the chip's own byte count through `received`, 0 after a failure. main
// derives the ratios and the exit code from those figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zn417::Bytes;

constexpr unsigned kBaud = 921600;

// A paced chip, synchronised at kBaud, with its boot shell's receiver started.
struct ReadyChip {
    ReadyChip() : chip(config(), /*pace=*/true) {
        link = zn417::openPortSession(port, chip.devicePath(), kBaud, 0, queue);
        port.setTimeout(1.0);
        port.resetInputBuffer();
        port.write(std::string("xmodem\n"));
        (void)port.readLine();
        (void)port.readLine();
    }
    static zn417::sim::ChipConfig config() {
        zn417::sim::ChipConfig c;
        c.xmodemPokeMs = 50;
        return c;
    }
    std::size_t received() {
        return chip.inspect([](zn417::sim::ChipModel& m) { return m.lastXmodemBytes(); });
    }
    zn417::sim::SimulatedChip chip;
    zn417::SerialPort port;
    zn417::MessageQueue queue;
    std::unique_ptr<zn417::UART_IMP> link;
};

double ours(const std::string& image, std::size_t& received) {
    ReadyChip rc;
    zn417::XmodemSender sender([&](std::size_t n, double) { return rc.port.read(n); },
                               [&](const Bytes& data, double) { rc.port.write(data); });
    std::istringstream stream(image);
    auto start = Clock::now();
    bool ok = sender.send(stream, 5);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    received = ok ? rc.received() : 0;
    return seconds;
}

double sx(const fs::path& file, std::size_t& received) {
    ReadyChip rc;
    rc.port.close();  // sx takes the line over
    std::string path = rc.chip.devicePath();
    std::vector<std::string> args = {"sx", "-k", "-q", file.string()};
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must be complete before this loop and stay
    // untouched until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
    // File actions run in the child in the order they were added, so descriptor 0 is the serial
    // line by the time it is copied to 1.
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    int rc2 = posix_spawnp(&pid, "sx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The negative time makes main report an incomplete transfer; `received` keeps the caller's 0.
    if (rc2 != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    received = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rc.received() : 0;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t kib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
    std::size_t size = kib * 1024;
    fs::path dir = fs::temp_directory_path() / ("zn417-bench-sx-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string image(size, '\0');
    // Takes bits 24 to 31 of the product, a varied pattern that is the same on every run: i = 1
    // gives 0x9e, i = 2 gives 0x3c.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 2654435761u) >> 24);
    // The unnamed stream is closed at the end of this statement, so the file is written out before
    // sx opens it.
    std::ofstream(dir / "image.bin", std::ios::binary) << image;

    // Each 1024-byte block travels in 1029 bytes (3 of header, 2 of CRC) at 10 bits a byte; 256
    // KiB gives 263424 bytes, about 2.858 s.
    const double wire = static_cast<double>(size) * 1029.0 / 1024.0 * 10.0 / kBaud;
    std::size_t gotOurs = 0, gotSx = 0;
    double tOurs = ours(image, gotOurs);
    double tSx = sx(dir / "image.bin", gotSx);
    fs::remove_all(dir);
    std::printf("image %zu bytes at %u baud paced, wire time %.3f s\n", size, kBaud, wire);
    std::printf("ours : %.3f s (%.4f x wire), chip took %zu bytes\n", tOurs, tOurs / wire, gotOurs);
    std::printf("sx -k: %.3f s (%.4f x wire), chip took %zu bytes\n", tSx, tSx / wire, gotSx);
    if (gotOurs < size || gotSx < size || tSx <= 0) {
        std::printf("a transfer did not complete\n");
        return 1;
    }
    std::printf("ours/sx = %.4f (target <= 1.0)\n", tOurs / tSx);
    return 0;
}
