// `zn417 key` and `zn417 efuse` run as the built program against simulated chips
// that live in this test process.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "efuse/key_layout.h"
#include "sim/chip_model.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the key and eFuse commands as a child process and compares what they report with what the
// simulated chips really hold. A test makes a key file, starts the program on the chips' device
// paths, waits for it to end, then looks into the chip models in its own process. The generated
// key stays in the fixture as the expected value, so the key compared is the one made last. Counts
// of register writes taken before and after a run show whether it burned anything.
struct CliRun {
    int code = -1;
    std::string out;
};

// The program sits in the folder `app` beside the tests' own folder. The fallback to "." only
// keeps a null pointer out of the path; SetUp has already failed the test when the variable is
// unset.
std::string binary() {
    const char* dir = std::getenv("ZN417_TEST_BIN");
    return (std::filesystem::path(dir != nullptr ? dir : ".") / ".." / "app" / "zn417").string();
}

class EfuseCli : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ZN417_TEST_BIN"), nullptr)
            << "run through ctest: ZN417_TEST_BIN names the tests' build dir";
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("zn417-efuse-cli-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a key file that is the same on every run for a given seed and keeps its bytes in
    // `key_` for later comparison. The name depends on the size alone (36 gives k36.key), so a
    // second key of equal size in one test replaces the first file.
    std::string keyFile(std::size_t size, unsigned seed) {
        std::mt19937 gen(seed);
        key_.resize(size);
        for (auto& b : key_)
            b = static_cast<std::uint8_t>(gen() | 0x01);  // every byte has a set bit
        const auto path = dir_ / ("k" + std::to_string(size) + ".key");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(key_.data()),
                   static_cast<std::streamsize>(key_.size()));
        return path.string();
    }

    static std::vector<std::string> commands(sim::SimulatedChip& chip) {
        return chip.inspect([](sim::ChipModel& m) { return m.commandLines(); });
    }
    static std::size_t regwCount(sim::SimulatedChip& chip) {
        std::size_t n = 0;
        // `rfind` with position 0 matches only at the start of the line, and the space after the
        // name keeps longer command names out of the count.
        for (const std::string& line : commands(chip)) n += line.rfind("regw ", 0) == 0 ? 1 : 0;
        return n;
    }

    // Runs the program on `args` (split at spaces) with its standard error thrown away;
    // returns exit code and standard output.
    CliRun runCli(const std::string& args) {
        // Since arguments are split at white space and cannot be quoted, a path handed in must
        // contain no space. No working folder is set either, which is why the tests pass full
        // paths for their files.
        std::vector<std::string> argv = {binary()};
        std::istringstream words(args);
        for (std::string word; words >> word;) argv.push_back(word);
        const auto out = dir_ / "stdout.txt";
        pid_t pid = test::ChildProcess()
                        .writeTo(1, out)
                        .open(2, "/dev/null", O_WRONLY)
                        .start(std::move(argv));
        CliRun result;
        int status = 0;
        // The test on `pid` must come first: `waitpid` given -1 or 0 would wait for some other
        // child. A start that failed or a program ended by a signal leaves the code at -1, which
        // no test expects.
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.code = WEXITSTATUS(status);
        // Read only after the wait, when the program has written all its output.
        std::ifstream in(out, std::ios::binary);
        result.out.assign(std::istreambuf_iterator<char>(in), {});
        return result;
    }

    std::filesystem::path dir_;
    std::vector<std::uint8_t> key_;
};

TEST_F(EfuseCli, KeyIsBurnedIntoEveryPortAndReadsBackInSecureKey) {
    sim::SimFarm farm(2);
    const std::string key = keyFile(36, 1);
    const CliRun burned =
        runCli("key --port " + farm.chip(0).devicePath() + " --port " + farm.chip(1).devicePath() +
               " --key " + key + " --confirm-irreversible");
    ASSERT_EQ(burned.code, 0) << burned.out;
    EXPECT_THAT(burned.out, HasSubstr(farm.chip(0).devicePath() + ": success"));
    EXPECT_THAT(burned.out, HasSubstr(farm.chip(1).devicePath() + ": success"));
    for (int c = 0; c < 2; ++c)
        farm.chip(c).inspect([&](sim::ChipModel& m) {
            std::size_t bits = 0;
            for (int i = 0; i < KEY_SIZE; ++i) {
                const EfuseCell cell = keyByteCell(i);
                // Moves the wanted byte of the 32-bit word to the bottom: byte 2 of a cell is
                // shifted by 16 and masked.
                EXPECT_EQ((m.efuse().word(cell.bank, static_cast<std::size_t>(cell.word)) >>
                           (8 * cell.byte)) &
                              0xFF,
                          key_[static_cast<std::size_t>(i)])
                    << "key byte " << i;
                bits += static_cast<std::size_t>(std::popcount(key_[static_cast<std::size_t>(i)]));
            }
            EXPECT_EQ(m.efuse().programmedBits(), bits);  // nothing outside the key's cells
        });

    const CliRun read = runCli("efuse read --json --port " + farm.chip(1).devicePath());
    ASSERT_EQ(read.code, 0);
    const auto doc = nlohmann::json::parse(read.out);
    // Stays empty if the field is absent, so the comparison below fails then too.
    std::string secure;
    for (const auto& field : doc["fields"])
        if (field["name"] == "SECURE_KEY") {
            EXPECT_EQ(field["offset"], 24);
            EXPECT_EQ(field["length"], 36);
            secure = field["hex"];
        }
    // Group 8 first, each group's bytes in file order.
    std::string expected;
    // Key bytes 32 to 35 come first, then 28 to 31, down to 0 to 3, giving 72 hex digits. The
    // order of groups is reversed, the order inside a group is not.
    for (int q = 8; q >= 0; --q)
        for (int r = 0; r < 4; ++r) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", key_[static_cast<std::size_t>(4 * q + r)]);
            expected += hex;
        }
    EXPECT_EQ(secure, expected);
    EXPECT_EQ(doc["fields"].size(), 23U);
}

TEST_F(EfuseCli, FortyByteKeyBurnsItsFirst36Bytes) {
    sim::SimulatedChip chip;
    const std::string key = keyFile(40, 2);
    ASSERT_EQ(
        runCli("key --port " + chip.devicePath() + " --key " + key + " --confirm-irreversible")
            .code,
        0);
    chip.inspect([&](sim::ChipModel& m) {
        std::size_t bits = 0;
        for (int i = 0; i < KEY_SIZE; ++i)
            bits += static_cast<std::size_t>(std::popcount(key_[static_cast<std::size_t>(i)]));
        // Every key byte has at least one set bit, so burning any of the last four would raise the
        // total above that of the first 36.
        EXPECT_EQ(m.efuse().programmedBits(), bits);
        EXPECT_EQ(m.efuse().word(1, 6) & 0xFF, key_[32]);
    });
}

TEST_F(EfuseCli, RefusalsExitTwoWithNothingSent) {
    sim::SimulatedChip chip;
    const std::string port = " --port " + chip.devicePath();
    const std::string key36 = keyFile(36, 3);
    // This call replaces `key_`, but both files remain because their names carry different sizes.
    const std::string key20 = keyFile(20, 4);
    // The lines cover a wrong key length, an unreadable file, a missing confirmation, malformed
    // values, no port, no subcommand, nothing to write and a port named twice.
    const std::string cases[] = {
        "key" + port + " --key " + key20 + " --confirm-irreversible",
        "key" + port + " --key " + (dir_ / "missing.key").string() + " --confirm-irreversible",
        "key" + port + " --key " + key36,
        "efuse write" + port + " --mac2 aa:bb:cc:dd:ee:ff",
        "efuse write" + port + " --mac2 aa:bb:cc:dd:ee --confirm-irreversible",
        "efuse write" + port + " --mac2 aa:bb:cc:dd:ee:gg --confirm-irreversible",
        "efuse write" + port + " --swd-key 0123 --confirm-irreversible",
        "key --key " + key36 + " --confirm-irreversible",
        "efuse" + port,
        "efuse write" + port + " --confirm-irreversible",  // nothing to write
        "efuse write" + port + " --mac2 00:00:00:00:00:00 --confirm-irreversible",
        "key --port " + chip.devicePath() + " --port " + chip.devicePath() + " --key " + key36 +
            " --confirm-irreversible",
    };
    for (const std::string& args : cases) EXPECT_EQ(runCli(args).code, 2) << args;
    // Stricter than counting writes: not even a read may reach the chip. One chip can serve all
    // the cases because none may change it.
    EXPECT_TRUE(commands(chip).empty());
}

TEST_F(EfuseCli, Mac2WriteLandsAtOffsets66To71AndOnlyAnotherValueIsRefusedAfterIt) {
    sim::SimulatedChip chip;
    const std::string port = " --port " + chip.devicePath();
    const CliRun written =
        runCli("efuse write" + port + " --mac2 aa:bb:cc:dd:ee:ff --confirm-irreversible");
    ASSERT_EQ(written.code, 0) << written.out;
    chip.inspect([](sim::ChipModel& m) {
        const auto image = m.efuse().image();
        // The address is stored last byte first: offset 66 holds ff and offset 71 holds aa.
        EXPECT_THAT(std::vector<std::uint8_t>(image.begin() + 66, image.begin() + 72),
                    ElementsAre(0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa));
        // The blank SWD key field was not programmed with its read-back pattern.
        EXPECT_EQ(m.efuse().word(1, 2), 0U);
    });
    const std::size_t writes = regwCount(chip);

    // Refused after the chip was read: a result of that chip, exit 1.
    const CliRun again =
        runCli("efuse write" + port + " --mac2 01:02:03:04:05:06 --confirm-irreversible");
    EXPECT_EQ(again.code, 1);
    EXPECT_THAT(again.out, HasSubstr(": fail: refused: WIFI_MAC2 is already written"));
    EXPECT_EQ(regwCount(chip), writes);  // read, but nothing written

    // The same value again is done already, as the same key is: success, nothing sent.
    const CliRun same =
        runCli("efuse write" + port + " --mac2 AA:BB:CC:DD:EE:FF --confirm-irreversible");
    EXPECT_EQ(same.code, 0) << same.out;
    EXPECT_THAT(same.out, HasSubstr("already holds these values; nothing burned"));
    EXPECT_EQ(regwCount(chip), writes);

    // The SWD key can still be written on its own; MAC2 stays as it is.
    ASSERT_EQ(runCli("efuse write" + port +
                     " --swd-key 0123456789abcdef0123456789abcdef --confirm-irreversible")
                  .code,
              0);
    const CliRun read = runCli("efuse read" + port);
    ASSERT_EQ(read.code, 0);
    EXPECT_THAT(read.out, HasSubstr("ff ee dd cc bb aa"));
    // Each group of four key bytes reads back reversed: 01 23 45 67 becomes 67 45 23 01, and 89 ab
    // cd ef becomes ef cd ab 89.
    EXPECT_THAT(read.out, HasSubstr("67 45 23 01 ef cd ab 89 67 45 23 01 ef cd ab 89"));
    // A new baseline is needed, as burning the SWD key added writes to the earlier count.
    const std::size_t allWritten = regwCount(chip);
    EXPECT_EQ(runCli("efuse write" + port +
                     " --mac2 aa:bb:cc:dd:ee:ff --swd-key 0123456789abcdef0123456789abcdef"
                     " --confirm-irreversible")
                  .code,
              0);
    EXPECT_EQ(regwCount(chip), allWritten);
}

// These chips live inside the program, out of the test's reach, so only its output can be checked.
TEST_F(EfuseCli, SimulateRunsOnInProcessChips) {
    const std::string key = keyFile(36, 5);
    const CliRun burned = runCli("key --simulate 2 --key " + key + " --confirm-irreversible");
    EXPECT_EQ(burned.code, 0);
    std::size_t successes = 0;
    for (std::size_t at = burned.out.find(": success"); at != std::string::npos;
         at = burned.out.find(": success", at + 1))
        ++successes;
    EXPECT_EQ(successes, 2U);
    const CliRun read = runCli("efuse read --simulate 1 --json");
    ASSERT_EQ(read.code, 0);
    EXPECT_EQ(nlohmann::json::parse(read.out)["fields"].size(), 23U);
}

// A chip whose register reads give no value fails its port: exit 1, a fail line.
TEST_F(EfuseCli, ChipWithoutRegisterValuesFailsWithExitOne) {
    sim::ChipConfig config;
    config.faults.hostileRegisterValues = true;
    sim::SimulatedChip bad(config);
    sim::SimulatedChip good;
    const std::string key = keyFile(36, 6);
    // The bad port is named first, so the good chip's success shows that one failed port does not
    // stop the other, though the whole run still exits 1.
    const CliRun burned = runCli("key --port " + bad.devicePath() + " --port " + good.devicePath() +
                                 " --key " + key + " --confirm-irreversible");
    EXPECT_EQ(burned.code, 1);
    EXPECT_THAT(burned.out, HasSubstr(bad.devicePath() + ": fail: "));
    EXPECT_THAT(burned.out, HasSubstr(good.devicePath() + ": success"));
    EXPECT_EQ(runCli("efuse read --port " + bad.devicePath()).code, 1);
    EXPECT_EQ(runCli("efuse write --port " + bad.devicePath() +
                     " --mac2 aa:bb:cc:dd:ee:ff --confirm-irreversible")
                  .code,
              1);
    const CliRun json = runCli("efuse read --json --port " + bad.devicePath());
    EXPECT_EQ(json.code, 1);
    // Even a failed read must print a document that parses, or `parse` throws and the test fails.
    EXPECT_EQ(nlohmann::json::parse(json.out)["result"], "fail");
    // Covers the key burn and the MAC2 write together: without usable register values, neither got
    // as far as a write.
    EXPECT_EQ(regwCount(bad), 0U);
}

}  // namespace
}  // namespace zn417
