// The eFuse flows through the real serial code against simulated chips.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <random>

#include "device/port_session.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_settings.h"
#include "efuse/efuse_write_flow.h"
#include "efuse/key_burning.h"
#include "sim/chip_model.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An open, synchronised port to one simulated chip.
struct Row {
    explicit Row(sim::SimulatedChip& chip, int id = 0) {
        link = openPortSession(port, chip.devicePath(), 921600, id, queue);
    }
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
};

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::vector<std::string> registerCommands(sim::SimulatedChip& chip) {
    std::vector<std::string> out;
    for (const std::string& line : chip.inspect([](sim::ChipModel& m) { return m.commandLines(); }))
        if (line.rfind("regr ", 0) == 0 || line.rfind("regw ", 0) == 0) out.push_back(line);
    return out;
}

// The key's bits land exactly at the key layout's cells, and the image read shows
// them in SECURE_KEY as the agreement table says: group 8 first, each group's
// bytes in file order. A longer file burns its first 36 bytes.
TEST(EfuseOnSimulator, KeyBitsLandAtTheLayoutCellsAndReadBackInSecureKey) {
    for (const std::size_t fileSize : {std::size_t{36}, std::size_t{40}}) {
        sim::SimulatedChip chip;
        const std::vector<std::uint8_t> file =
            randomBytes(fileSize, static_cast<unsigned>(fileSize));
        const std::string path = writeFile("zn417-key-", file);
        Row row(chip);
        MessageQueue queue;
        const KeyBurnResult result =
            SecurityBootWriteThread(path, "1", {{chip.devicePath(), row.link.get()}}, queue, {});
        std::filesystem::remove(path);
        ASSERT_TRUE(result.ok()) << (result.chips.empty() ? "" : result.chips[0].failure.english());

        // The expected bank contents, built from the layout's formula.
        std::array<std::uint32_t, 8> bank1{};
        std::array<std::uint32_t, 64> bank0{};
        for (int i = 0; i < KEY_SIZE; ++i) {
            const EfuseCell cell = keyByteCell(i);
            auto& word = cell.bank == 1 ? bank1[static_cast<std::size_t>(cell.word)]
                                        : bank0[static_cast<std::size_t>(cell.word)];
            word |= static_cast<std::uint32_t>(file[static_cast<std::size_t>(i)])
                    << (8 * cell.byte);
        }
        chip.inspect([&](sim::ChipModel& m) {
            for (std::size_t w = 0; w < 8; ++w)
                EXPECT_EQ(m.efuse().word(1, w), bank1[w]) << "bank 1 word " << w;
            for (std::size_t w = 0; w < 64; ++w)
                EXPECT_EQ(m.efuse().word(0, w), bank0[w]) << "bank 0 word " << w;
            EXPECT_FALSE(m.efuse().supplyOn());
            EXPECT_EQ(m.efuse().selectedBank(), 1);
            EXPECT_EQ(m.efuse().programsWithSupplyOff(), 0U);
        });

        EfuseCtrl ctrl;
        ctrl.readAll(*row.link);
        const std::vector<std::uint8_t> secure = ctrl.getEfuseValue("SECURE_KEY");
        for (std::size_t q = 0; q < 9; ++q)
            for (std::size_t r = 0; r < 4; ++r)
                EXPECT_EQ(secure[4 * (8 - q) + r], file[4 * q + r]) << "key byte " << 4 * q + r;
        // Retention word of key group q: 0xD9003FC4 + 4q, key byte 4q its low byte.
        EXPECT_EQ(
            ctrl.EfuseReadWord(*row.link, 0xD9003FC4),
            static_cast<std::uint32_t>(file[0] | file[1] << 8 | file[2] << 16 | file[3] << 24));
    }
}

// The write sends only the bits the image adds to what the chip holds: two
// exchanges a bit, plus a read and a write each for supply on, bank 1, bank 0 and
// supply off. The chip's own bits are never programmed again.
TEST(EfuseOnSimulator, ImageWriteProgramsOnlyTheBitsTheChipLacks) {
    sim::SimulatedChip chip;
    chip.inspect([](sim::ChipModel& m) {
        m.efuse().burnWord(1, 0, 0x00000F0F);   // SKU_ID
        m.efuse().burnWord(0, 8, 0x12340000);   // part of WIFI_MAC2
        m.efuse().burnWord(0, 63, 0x80000001);  // last retention word
        m.efuse().writeRegister(sim::EfuseModel::kBankSelectRegister, 0x3);
    });
    Row row(chip);
    EfuseCtrl ctrl;
    ctrl.readChip(*row.link, chip.devicePath());
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    EXPECT_FALSE(entries.mac2Editable);
    EXPECT_TRUE(entries.swdEditable);
    ctrl.efuseBytes[200] = 0xA5;  // a byte outside every field is written like the rest
    EfuseCtrl::Image image = ctrl.asRead;
    image[200] = 0xA5;
    chip.inspect([](sim::ChipModel& m) { m.wireLog().clear(); });

    const EfuseWritePlan plan =
        planOnChipJustRead(ctrl, EfusePort{chip.devicePath(), row.link.get()});
    EXPECT_EQ(plan.bitCount(), 4U);
    const auto report = EfuseWriteThreadFunc(plan, row.queue, {});
    ASSERT_TRUE(report.ok()) << report.failure.english();
    const std::vector<std::string> commands = registerCommands(chip);
    EXPECT_EQ(commands.size(), 2 * 4 + 8 + EFUSE_SIZE / 4);  // and the read-back
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "regr 0xc2000114"), 2);
    EXPECT_THAT(std::vector<std::string>(commands.begin(), commands.begin() + 4),
                ElementsAre("regr 0xCCB0B010", "regw 0xCCB0B010 0x80", "regr 0xc2000114",
                            "regw 0xc2000114 0x13"));
    chip.inspect([&](sim::ChipModel& m) {
        EXPECT_THAT(m.efuse().image(), ElementsAreArray(image));
        EXPECT_FALSE(m.efuse().supplyOn());
        EXPECT_EQ(m.efuse().bankSelectRegister(), 0x3U);  // bank 0, other bits kept
    });
}

TEST(EfuseOnSimulator, Mac2FromTheDialogLandsAtOffsets66To71AndIsThenWritten) {
    sim::SimulatedChip chip;
    Row row(chip);
    EfuseCtrl ctrl;
    ctrl.readChip(*row.link, chip.devicePath());
    EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    ASSERT_TRUE(entries.mac2Editable);
    ASSERT_TRUE(entries.swdEditable);
    const SaveResult saved =
        saveSetting(ctrl, "aa:bb:cc:dd:ee:ff", "0123456789abcdef0011223344556677", {});
    ASSERT_TRUE(saved.mac2Stored && saved.swdStored);
    const auto report = EfuseWriteThreadFunc(
        planOnChipJustRead(ctrl, EfusePort{chip.devicePath(), row.link.get()}), row.queue, {});
    ASSERT_TRUE(report.ok()) << report.failure.english();
    chip.inspect([](sim::ChipModel& m) {
        const auto image = m.efuse().image();
        EXPECT_THAT(std::vector<std::uint8_t>(image.begin() + 66, image.begin() + 72),
                    ElementsAre(0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa));
        EXPECT_EQ(m.efuse().readRegister(0xD9003FF4), 0x01234567U);  // first SWD word, as typed
    });

    // Read again, both fields now count as written.
    EfuseCtrl again;
    again.readAll(*row.link);
    entries = prepareEfuseFrame(again);
    EXPECT_FALSE(entries.mac2Editable);
    EXPECT_FALSE(entries.swdEditable);
    EXPECT_EQ(swdKeyText(again), std::string(32, '0'));  // cleared on opening
}

// Ports in row order: one chip is burned completely, supply off included,
// before the next gets its first eFuse command.
TEST(EfuseOnSimulator, KeyBurningServesPortsOneAfterTheOther) {
    sim::SimFarm farm(2);
    const std::string path = writeFile("zn417-key2-", randomBytes(36, 7));
    Row a(farm.chip(0), 2);
    Row b(farm.chip(1), 5);
    MessageQueue queue;
    const KeyBurnResult result =
        SecurityBootWriteThread(path, "1", {{"a", a.link.get()}, {"b", b.link.get()}}, queue, {});
    std::filesystem::remove(path);
    ASSERT_TRUE(result.ok());
    auto registerTimes = [](sim::SimulatedChip& chip) {
        return chip.inspect([](sim::ChipModel& m) {
            std::vector<sim::Clock::time_point> times;
            for (const auto& e :
                 m.wireLog().select(sim::WireDirection::HostToChip, sim::WireKind::CommandLine))
                if (e.text().rfind("reg", 0) == 0) times.push_back(e.time);
            return times;
        });
    };
    const auto timesA = registerTimes(farm.chip(0));
    const auto timesB = registerTimes(farm.chip(1));
    ASSERT_FALSE(timesA.empty());
    ASSERT_FALSE(timesB.empty());
    EXPECT_LE(timesA.back(), timesB.front());
    // The supply goes off before the key is read back for the check.
    const auto commandsA = registerCommands(farm.chip(0));
    EXPECT_NE(std::find(commandsA.begin(), commandsA.end(), "regw 0xCCB0B010 0x0"),
              commandsA.end());
    EXPECT_EQ(commandsA.back(), "regr 0xd9003fe4");
    std::vector<std::string> names;
    for (const PortEvent& e : queue.takeAll()) names.push_back(std::string(portEventText(e.name)));
    EXPECT_THAT(names, ElementsAre("Write key to e-Fuse start", "Write key to e-Fuse end"));
}

}  // namespace
}  // namespace zn417
