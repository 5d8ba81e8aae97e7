#pragma once
// A simulated chip behind the real serial code, with a settings store and an
// image in a fresh working folder, and the events its jobs post.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/message_queue.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "sim/simulated_chip.h"
#include "store/dltcfg.h"

namespace zn417::test {

// A fresh working folder, entered for the test's life (the link reads
// quad_enable.ini from the working folder).
class WorkDir {
  public:
    WorkDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() / ("zn417-dev-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_, previous_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An image of `size` bytes that carries the firmware magic at 0x2c when it is long enough.
inline std::string makeImage(std::size_t size, unsigned seed = 7) {
    std::string image(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : image) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    if (size >= 0x30) {
        const unsigned char magic[4] = {0x64, 0xE1, 0xD1, 0xED};  // 0xEDD1E164, little endian
        for (int i = 0; i < 4; ++i)
            image[0x2c + static_cast<std::size_t>(i)] = static_cast<char>(magic[i]);
    }
    return image;
}

inline sim::ChipConfig quickChip() {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;             // the receiver repeats its "C" quickly
    config.wifiMac1 = 0x02000000002AULL;  // as from the factory: 02:00:00:00:00:2a
    return config;
}

// A chip whose eFuse was never programmed: tests give it a WIFI_MAC1 of their own.
inline sim::ChipConfig unprogrammedChip() {
    sim::ChipConfig config = quickChip();
    config.wifiMac1 = 0;
    return config;
}

struct Rig {
    // pace: the chip sends and takes bytes at the rate of the wire.
    explicit Rig(sim::ChipConfig config = quickChip(), bool pace = false) : chip(config, pace) {
        cfg = std::make_unique<DLTCFG>(work.path() / "download_cfg.ini");
    }

    // Opens and synchronises the port like a port row; the failure text or "".
    // Opens the port and synchronises its chip: "" or why not.
    std::string openOnce(unsigned baud = 921600) {
        try {
            link = openPortSession(port, chip.devicePath(), baud, 0, queue);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // A chip starved of the processor on a loaded machine can miss the rate switch's
    // time-out; the rig opens again then, as an operator would, a bounded number of times.
    std::string open(unsigned baud = 921600) {
        constexpr int kAttempts = 3;
        std::string why;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            why = openOnce(baud);
            if (why != "sync baudrate error") break;
        }
        return why;
    }

    // Runs one download job of `image` to its end.
    bool burn(const std::string& image, bool xip) {
        writeFile(work.path() / "image.bin", image);
        cfg->SetCfgByName("SetFWPath", (work.path() / "image.bin").string());
        cfg->SetCfgByName("SetBurnAll", xip ? "1" : "0");
        if (!link->XmodemStartDownload(*cfg)) return false;
        link->WaitDownload();
        return true;
    }

    std::vector<PortEvent> events() { return queue.takeAll(); }

    std::vector<std::string> commands() {
        return chip.inspect([](sim::ChipModel& m) { return m.commandLines(); });
    }

    // The command lines from the first register read on (after synchronisation).
    std::vector<std::string> jobCommands() {
        auto all = commands();
        auto first = std::find_if(all.begin(), all.end(),
                                  [](const std::string& c) { return c.rfind("regr", 0) == 0; });
        return std::vector<std::string>(first, all.end());
    }

    std::string flash(std::size_t offset, std::size_t size) {
        return chip.inspect([&](sim::ChipModel& m) {
            return std::string(m.flash().begin() + static_cast<std::ptrdiff_t>(offset),
                               m.flash().begin() + static_cast<std::ptrdiff_t>(offset + size));
        });
    }

    WorkDir work;
    sim::SimulatedChip chip;
    std::unique_ptr<DLTCFG> cfg;
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
};

// The closing of a failed job, in order, after whatever came before it.
inline bool endsAsFailure(const std::vector<PortEvent>& events) {
    if (events.size() < 3) return false;
    auto n = events.size();
    bool successSeen = std::any_of(events.begin(), events.end(), [](const PortEvent& e) {
        return e.name == PortEventName::BurnSuccess;
    });
    return !successSeen && events[n - 3].name == PortEventName::ProcessBarError &&
           events[n - 2].name == PortEventName::BurnFail &&
           events[n - 1].name == PortEventName::ThreadExit;
}

}  // namespace zn417::test
