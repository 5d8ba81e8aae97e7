#pragma once
// The fixture of the tests that run the real `zn417` against emulated chips: a folder of
// its own per test, images with the firmware magic, chip options by seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "tests/against_emulated_chip/tool_run.h"

namespace zn417::test {

class AgainstEmulatedChip : public ::testing::Test {
  protected:
    std::filesystem::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() /
              ("zn417_emulated_" + name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }

    // An image of `size` random bytes that carries the firmware magic.
    std::filesystem::path image(std::size_t size, std::uint32_t seed = 7,
                                const std::string& name = "firmware.bin") {
        std::mt19937 random(seed);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        if (size >= 0x30) {
            for (int i = 0; i < 4; ++i)
                bytes[0x2c + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(kFirmwareMagic >> (8 * i));
        }
        auto path = dir / name;
        writeBytes(path, bytes);
        return path;
    }
};

inline EmulatedChipOptions chip(
    std::uint64_t seed, unsigned garbleAbove = 0,
    std::optional<std::array<std::uint8_t, 6>> wifiMac1 = std::nullopt) {
    EmulatedChipOptions options;
    options.seed = seed;
    options.garbleAbove = garbleAbove;
    options.wifiMac1 = wifiMac1;
    return options;
}

inline std::string describe(const ToolResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "\n--- stderr\n" +
           r.err;
}

}  // namespace zn417::test
