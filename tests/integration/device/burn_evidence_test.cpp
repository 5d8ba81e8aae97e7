// A burn counts as a success only on the chip's evidence: every block
// acknowledged, an image that fits the flash, kept areas that can be written
// back, and, when asked, the flash read back equal to the image.
#include <gtest/gtest.h>

#include "sim/fault_spec.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using test::endsAsFailure;
using test::makeImage;
using test::quickChip;
using test::Rig;

TEST(BurnEvidence, CorruptedBlocksAreResentOrTheBurnFails) {
    // Half the blocks arrive damaged, the last one included: a success must mean
    // that the flash holds the whole image.
    for (bool xip : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(::testing::Message() << (xip ? "xip" : "full") << " seed " << seed);
            auto config = quickChip();
            config.faults.corruptRate = 0.5;
            config.faults.seed = seed;
            Rig rig(config);
            ASSERT_EQ(rig.open(), "");
            const std::string image = makeImage(2048, static_cast<unsigned>(seed));
            ASSERT_TRUE(rig.burn(image, xip));
            if (!endsAsFailure(rig.events())) {
                EXPECT_TRUE(rig.flash(xip ? 0x10000 : 0, image.size()) == image);
            }
        }
    }
}

TEST(BurnEvidence, LastBlockNeverAcknowledgedFailsTheBurn) {
    auto config = quickChip();
    config.faults.nakRate = 1.0;
    Rig rig(config);
    ASSERT_EQ(rig.open(), "");
    ASSERT_TRUE(rig.burn(makeImage(1000), false));  // one block: the first is the last
    EXPECT_TRUE(endsAsFailure(rig.events()));
    EXPECT_EQ(rig.link->JobFailText(), "transfer failed: block 1 not acknowledged after 6 sends");
}

TEST(BurnEvidence, LateAcknowledgementIsNeverTakenForTheNextBlock) {
    // Block 19 of 20 is acknowledged 1.5 s late, block 20 refused: the chip holds 19 blocks.
    for (bool xip : {false, true}) {
        SCOPED_TRACE(xip ? "xip" : "full");
        auto config = quickChip();
        config.faults = sim::parseFaultSpec("ack-delay=1500@19,refuse-block=20");
        Rig rig(config);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(20 * 1024), xip));
        EXPECT_TRUE(endsAsFailure(rig.events()));
        EXPECT_EQ(rig.link->JobFailText(),
                  "transfer failed: block 20 not acknowledged after 6 sends");
    }
}

TEST(BurnEvidence, ChipThatAcknowledgesEverythingLateIsVerifiedAfterItsEnd) {
    // Every ACK later than the 1 s wait: the transfer ends only on the EOT's own
    // ACK, and the read-back that follows finds the whole image.
    auto config = quickChip();
    config.faults = sim::parseFaultSpec("ack-delay=1200");
    Rig rig(config);
    ASSERT_EQ(rig.open(), "");
    rig.link->downloadJob().setVerifyImage(true);
    const std::string image = makeImage(1000);
    ASSERT_TRUE(rig.burn(image, false));
    auto events = rig.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[events.size() - 2].name, PortEventName::BurnSuccess)
        << rig.link->JobFailText();
    EXPECT_TRUE(rig.flash(0, image.size()) == image);
}

TEST(BurnEvidence, ImageLargerThanTheFlashIsRefusedBeforeTheErase) {
    for (bool xip : {false, true}) {
        SCOPED_TRACE(xip ? "xip" : "full");
        Rig rig;
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(2 * 1024 * 1024 + 1), xip));
        EXPECT_TRUE(endsAsFailure(rig.events()));
        EXPECT_EQ(rig.link->JobFailText(), "image is 2097153 bytes, the flash holds 2097152 bytes");
        auto commands = rig.jobCommands();
        EXPECT_EQ(std::find(commands.begin(), commands.end(), "f erase"), commands.end());
        EXPECT_EQ(rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); }), 0);
    }
}

TEST(BurnEvidence, ChipWithoutFlashFailsBeforeTheErase) {
    for (std::uint32_t jedec : {0x000000u, 0xFFFFFFu}) {
        for (bool xip : {false, true}) {
            SCOPED_TRACE(::testing::Message() << std::hex << jedec << (xip ? " xip" : " full"));
            auto config = quickChip();
            config.jedec = jedec;
            Rig rig(config);
            ASSERT_EQ(rig.open(), "");
            ASSERT_TRUE(rig.burn(makeImage(3000), xip));
            EXPECT_TRUE(endsAsFailure(rig.events()));
            EXPECT_EQ(rig.link->JobFailText(), jedec ? "no flash answered: JEDEC 0xffffff"
                                                     : "no flash answered: JEDEC 0x000000");
            auto commands = rig.jobCommands();
            EXPECT_EQ(std::find(commands.begin(), commands.end(), "f erase"), commands.end());
            EXPECT_EQ(std::find(commands.begin(), commands.end(), "meta"), commands.end());
            EXPECT_EQ(rig.chip.inspect([](sim::ChipModel& m) { return m.xmodemTransfers(); }), 0);
        }
    }
}

TEST(BurnEvidence, KeptAreasWithAnImageWithoutFirmwareAreRefusedUpFront) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    EXPECT_FALSE(rig.burn(std::string(3000, 'x'), false));
    EXPECT_NE(rig.link->JobFailText().find("carries no firmware magic"), std::string::npos)
        << rig.link->JobFailText();
    EXPECT_TRUE(rig.jobCommands().empty());
    EXPECT_FALSE(rig.link->GetUartThreadStatus());
}

TEST(BurnEvidence, KeptAreaTheChipDoesNotTakeBackFailsTheBurn) {
    auto config = quickChip();
    config.faults.refuseRestore = true;
    Rig rig(config);
    ASSERT_EQ(rig.open(), "");
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    rig.cfg->SetCfgByName("SetBurnMac", "1");
    ASSERT_TRUE(rig.burn(makeImage(3000), false));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    // The areas lost on the chip are still on disk, and the reason says where.
    EXPECT_TRUE(rig.link->JobFailText().starts_with(
        "Restore Meta fails: area rf, mac not written back; kept areas saved in rf_"))
        << rig.link->JobFailText();
}

TEST(BurnEvidence, VerifyReadsADifferenceAgainAndBlamesTheFlashOnlyForWhatBothShow) {
    struct Case {
        const char* faults;
        const char* reason;  // "" for a success
        int dumps;
    };
    const Case cases[] = {
        {"", "", 1},
        // One byte damaged on its way back: the second read shows the image.
        {"dump-flip=2048", "", 2},
        // Acknowledged, yet programmed wrong: named at its own offset, not at the
        // earlier byte the line damaged in the first read.
        {"weak=4660,dump-flip=100", "verify failed: flash differs from the image at offset 0x1234",
         2},
        // A dump that is not the flash names no offset.
        {"at=f dump:nak", "verify failed: read-back failed: read ", 1},
        {"dump-lose=1", "verify failed: read-back failed: short dump", 1},
        {"dump-flip=2048,at=f dump#2:nak", "verify failed: second read-back failed: read ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        auto config = quickChip();
        config.faults = sim::parseFaultSpec(c.faults);
        Rig rig(config);
        ASSERT_EQ(rig.open(), "");
        rig.link->downloadJob().setVerifyImage(true);
        rig.link->setDumpSilenceSeconds(1.0);
        ASSERT_TRUE(rig.burn(makeImage(5000), false));
        EXPECT_EQ(endsAsFailure(rig.events()), *c.reason != '\0');
        EXPECT_TRUE(rig.link->JobFailText().starts_with(c.reason)) << rig.link->JobFailText();
        EXPECT_EQ(rig.link->JobFailText().find("offset 0x0"), std::string::npos);
        auto commands = rig.jobCommands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "f dump 5000"), c.dumps);
    }
}

}  // namespace
}  // namespace zn417
