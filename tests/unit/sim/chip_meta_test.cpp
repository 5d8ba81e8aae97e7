// The firmware's meta mode in the chip model: areas, backup and restore, reboot, meta_xmodem.
#include <gtest/gtest.h>

#include "chip_harness.h"

namespace zn417::sim::test {
namespace {

// Checks the chip model's meta mode: the layout of the flash areas, saving and restoring them,
// restarting, and receiving an image. MetaChip is a harness that has already synchronised and sent
// "meta", so its tests begin with meta commands; the test of entering the mode uses a plain
// ChipHarness. "meta_backup" reports an area's size and "meta_get" sends its bytes. "meta_restore"
// names the area and size and must be answered with OK before the raw bytes are sent.
struct MetaChip : ChipHarness {
    MetaChip(ChipConfig config = {}) : ChipHarness(std::move(config)) {
        sync(921600);
        command("meta");
    }
    // "meta_get=AREA": the bytes between the echo and the 4-byte tail, and the tail.
    std::pair<std::string, std::string> get(const std::string& area) {
        std::string out = command("meta_get=" + area);
        std::string echo = "meta_get=" + area + "\r\n";
        EXPECT_EQ(out.substr(0, echo.size()), echo);
        EXPECT_GE(out.size(), echo.size() + 4);
        // The data is binary and may hold any byte, so it is cut out by length and not by
        // searching for an end. For "mac" the echo takes 14 of 24 bytes and the tail 4, which
        // leaves 6.
        return {out.substr(echo.size(), out.size() - echo.size() - 4), out.substr(out.size() - 4)};
    }
};

std::size_t sizeFromBackup(const std::string& reply) {
    auto pos = reply.find("meta_size=");
    EXPECT_NE(pos, std::string::npos) << reply;
    // "meta_size=" is 10 characters long; stoul stops at the first character that is no digit.
    return std::stoul(reply.substr(pos + 10));
}

TEST(ChipMeta, AreasAreDisjointAndInsideTheFlash) {
    for (const auto& a : kFlashAreas) {
        EXPECT_LE(a.offset + a.size, kMinFlashSize) << a.name;
        for (const auto& b : kFlashAreas) {
            if (&a == &b) continue;
            // Ends are exclusive, so areas may touch: one has to end at or before the start of the
            // other.
            EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset)
                << a.name << " " << b.name;
        }
    }
}

TEST(ChipMeta, MetaNeedsFirmwareAndAnswersOkAndTheBootLine) {
    ChipHarness h;
    h.sync(921600);
    std::string out = h.command("meta");
    EXPECT_NE(out.find("\nOK\r\n"), std::string::npos);
    EXPECT_NE(out.find("bl start fota_type"), std::string::npos);
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Meta);

    // Without firmware there is nothing to enter: the chip stays in its shell, which does not know
    // the meta commands.
    ChipConfig blank;
    blank.hasFirmware = false;
    ChipHarness empty(blank);
    empty.sync(921600);
    EXPECT_EQ(empty.command("meta").find("OK"), std::string::npos);
    EXPECT_NE(empty.command("meta_backup=rf").find("ERR"), std::string::npos);  // shell only
}

TEST(ChipMeta, BackupGetAndRestoreOfEveryAreaSurviveAnEraseAndABurn) {
    MetaChip h;
    const Bytes original = h.chip.flash();
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& area : kFlashAreas) {
        std::size_t size = sizeFromBackup(h.command("meta_backup=" + std::string(area.name)));
        auto [data, tail] = h.get(std::string(area.name));
        ASSERT_EQ(data.size(), size) << area.name;
        EXPECT_EQ(tail.substr(2), "?>");
        EXPECT_EQ(data, std::string(original.begin() + area.offset,
                                    original.begin() + area.offset + size));
        saved.emplace_back(area.name, data);
    }
    h.command("f erase");
    // Zeros after the erase make an area that was not restored visible, since erased flash reads
    // 0xFF.
    h.chip.loadFlash(0, Bytes(h.chip.flash().size(), 0x00));  // a new image over everything
    for (const auto& [name, data] : saved) {
        // An empty area has no bytes to send back, so it keeps the zeros of the new image; the
        // last loop skips it for that reason.
        if (data.empty()) continue;
        std::string out = h.command("meta_restore=" + name + "," + std::to_string(data.size()));
        EXPECT_NE(out.find("\nOK\r\n"), std::string::npos) << name;
        h.send(data);
        EXPECT_EQ(h.drain(), "OK") << name;  // exactly two bytes
    }
    for (const auto& area : kFlashAreas) {
        if (h.chip.flash()[area.offset] == 0x00 && original[area.offset] == 0xFF)
            continue;  // empty
        // Compares the whole area and not just the saved length, so the bytes after the saved data
        // must be as before too.
        EXPECT_TRUE(std::equal(original.begin() + area.offset,
                               original.begin() + area.offset + area.size,
                               h.chip.flash().begin() + area.offset))
            << area.name;
    }
}

TEST(ChipMeta, EmptyAreaReportsSizeZeroAndSendsOnlyTheTail) {
    MetaChip h;  // "fota" holds nothing on a fresh chip
    EXPECT_EQ(sizeFromBackup(h.command("meta_backup=fota")), 0u);
    auto [data, tail] = h.get("fota");
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(tail, "\r\n?>");
}

TEST(ChipMeta, BadRequestsAreRefusedWithoutOk) {
    MetaChip h;
    EXPECT_NE(h.command("meta_backup=nosuch").find("ERR"), std::string::npos);
    // 4097 is one byte more than the area's 4096. Without an OK the host must not send data, as
    // the chip would take it for commands.
    EXPECT_EQ(h.command("meta_restore=rf,4097").find("OK"), std::string::npos);  // area is 4 KiB
    EXPECT_EQ(h.command("meta_restore=rf,x").find("OK"), std::string::npos);
    EXPECT_EQ(h.command("meta_restore=rf").find("OK"), std::string::npos);
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Meta);
}

TEST(ChipMeta, RestoreAbandonedByASilentHostLeavesTheAreaAlone) {
    MetaChip h;
    const Bytes before = h.chip.flash();
    h.command("meta_restore=mac,6");
    h.send("abc");
    EXPECT_EQ(h.drain(), "");
    ASSERT_TRUE(h.chip.nextWake().has_value());
    // Jumps straight to the moment at which the chip gives up waiting for the other three bytes.
    // "ER" has the same two-byte length as "OK", and the unchanged flash shows that nothing is
    // written from an incomplete restore.
    h.now = *h.chip.nextWake();
    EXPECT_EQ(h.drain(), "ER");
    EXPECT_EQ(h.chip.flash(), before);
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Meta);
}

TEST(ChipMeta, RebootSendsNoisePausesThenWaitsForAutoBaudAt9600) {
    ChipConfig config;
    config.rebootPauseMs = 300;
    MetaChip h(config);
    std::string out = h.command("meta_reboot");
    EXPECT_GT(out.size(), std::string("meta_reboot\r\n").size());  // boot noise
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Rebooting);
    EXPECT_EQ(h.chip.rebootCount(), 1);

    // The restarted chip listens at 9600 again, while the harness is still at the 921600 set by
    // sync.
    h.hostBaud = 9600;
    h.wait(std::chrono::milliseconds(200));
    h.send("U");  // too early: the chip is still restarting
    EXPECT_EQ(h.drain(), "");
    ASSERT_TRUE(h.chip.nextWake().has_value());
    // The clock began at zero and synchronising took none of its time, so the pause ends at
    // exactly 300 ms; the early "U" does not extend it.
    EXPECT_EQ(*h.chip.nextWake(), Clock::time_point{} + std::chrono::milliseconds(300));

    h.wait(std::chrono::milliseconds(100));
    h.send("U");
    EXPECT_NE(h.drain().find("?>"), std::string::npos);
    EXPECT_EQ(h.chip.baudrate(), 9600u);
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Shell);
    EXPECT_NE(h.sync(921600).find("Xtal:"), std::string::npos);
}

TEST(ChipMeta, MetaXmodemLandsTheImageInTheMainAreaErasingAsItGoes) {
    MetaChip h;
    h.chip.loadFlash(kXipImageOffset, Bytes(8192, 0x00));  // old code, not erased by the tool
    std::string out = h.command("meta_xmodem");
    EXPECT_EQ(out, "meta_xmodem\r\nmeta xmodem: m = main image, x = start\r\n");
    h.command("m");
    out = h.command("x");
    // "C" is the XMODEM receiver's request for blocks with a CRC, hence the true in the frames
    // below.
    EXPECT_EQ(out.back(), 'C');
    Bytes image = patternBytes(1500, 3);
    h.send(xmodemFrame(1, Bytes(image.begin(), image.begin() + 1024), true));
    // The remaining 476 bytes are padded to a full 1024, so 2048 bytes reach the flash. That makes
    // offset 2048 the first byte that is erased but not written, and 4096 the start of a sector
    // the transfer never reached.
    h.send(xmodemFrame(2, Bytes(image.begin() + 1024, image.end()), true));
    h.send(Bytes{0x04});
    out = h.drain();
    // One ACK for each of the two blocks and one for the end of transfer.
    EXPECT_EQ(out.substr(0, 3), std::string("\x06\x06\x06"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), h.chip.flash().begin() + kXipImageOffset));
    EXPECT_EQ(h.chip.flash()[kXipImageOffset + 2048], 0xFF);  // the rest of the sector erased
    EXPECT_EQ(h.chip.flash()[kXipImageOffset + 4096], 0x00);  // the next sector untouched
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Meta);
}

}  // namespace
}  // namespace zn417::sim::test
