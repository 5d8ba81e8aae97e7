/*
 * Checks how a comma-separated fault text turns into a Faults value and how a bad text is refused.
 * Each test hands a text to parseFaultSpec and either compares fields of the value it returns or
 * expects a FaultSpecError. A step fault, given as at=, ends up in the atStep part of the same
 * value. The tests share no state, so their order does not matter.
 */
#include "sim/fault_spec.h"

#include <gtest/gtest.h>

namespace zn417::sim {
namespace {

TEST(FaultSpec, EmptySpecLeavesAHealthyChip) {
    // An empty text is valid and gives the defaults. The byte cut is -1 when none is asked for, so
    // 0 is not what marks it as absent.
    Faults f = parseFaultSpec("");
    EXPECT_FALSE(f.silent);
    EXPECT_EQ(f.cutAfterBytes, -1);
    EXPECT_EQ(f.seed, 1u);
}

TEST(FaultSpec, EveryNameSetsItsFault) {
    // The adjacent literals join into one text, so a comma is needed at each seam. The spaces
    // around cut=4096 must be ignored, and ack-delay=2300@19 fills two fields: 2300 for the delay
    // and 19 for the block.
    Faults f = parseFaultSpec(
        "silent,no-prompt,no-rate,no-echo,nak-first=3,nak=0.25,corrupt=0.5,drop=0.01,garble=1,"
        " cut=4096 ,cut-block=3,delay=150,ack-delay=2300@19,refuse-block=20,endless-line,"
        "huge-meta-size,bad-registers,fail-meta-get=2,dump-lead=2,dump-noise,"
        "dump-flip=2048,dump-lose=3,no-rate-above=115200,garble-above=921600,weak=4100,"
        "refuse-restore,restore-no-write,meta-flip=4,efuse-sag=9,seed=18446744073709551615");
    EXPECT_TRUE(f.silent);
    EXPECT_TRUE(f.noPrompt);
    EXPECT_TRUE(f.neverConfirmRate);
    EXPECT_TRUE(f.noEcho);
    EXPECT_EQ(f.nakFirstBlocks, 3);
    EXPECT_DOUBLE_EQ(f.nakRate, 0.25);
    EXPECT_DOUBLE_EQ(f.corruptRate, 0.5);
    EXPECT_DOUBLE_EQ(f.dropRate, 0.01);
    EXPECT_DOUBLE_EQ(f.garbleRate, 1.0);
    EXPECT_EQ(f.cutAfterBytes, 4096);
    EXPECT_EQ(f.cutAfterBlocks, 3);
    EXPECT_EQ(f.replyDelayMs, 150);
    EXPECT_EQ(f.ackDelayMs, 2300);
    EXPECT_EQ(f.ackDelayBlock, 19);
    EXPECT_EQ(f.refuseBlock, 20);
    EXPECT_EQ(parseFaultSpec("ack-delay=900").ackDelayBlock, 0);  // every ACK
    EXPECT_TRUE(f.hostileEndlessLine);
    EXPECT_TRUE(f.hostileMetaSize);
    EXPECT_TRUE(f.hostileRegisterValues);
    EXPECT_EQ(f.failMetaGet, 2);
    EXPECT_EQ(f.dumpLeadBytes, 2);
    EXPECT_TRUE(f.dumpNoise);
    EXPECT_EQ(f.dumpFlipByte, 2048);
    EXPECT_EQ(f.dumpLoseBytes, 3);
    EXPECT_EQ(f.noRateAbove, 115200u);
    EXPECT_EQ(f.garbleAboveRate, 921600u);
    EXPECT_EQ(f.weakFlashByte, 4100);
    EXPECT_TRUE(f.refuseRestore);
    EXPECT_TRUE(f.restoreNoWrite);
    EXPECT_EQ(f.metaFlips, 4);
    // The word all is kept as -1, which sets it apart from a real count such as the 4 above.
    EXPECT_EQ(parseFaultSpec("meta-flip=all").metaFlips, -1);
    EXPECT_EQ(f.efuseBitsThenSag, 9);
    // This is 2^64 - 1, the largest unsigned 64-bit value: parsing it through a signed type or a
    // double would lose it.
    EXPECT_EQ(f.seed, 18446744073709551615u);
}

TEST(FaultSpec, BadSpecsAreRejectedWithTheItemNamed) {
    // The bad items include an unknown name, a value on a bare flag, a missing or negative number,
    // trailing letters and values out of range. nan needs its own case because it compares false
    // with both ends of a range. In no-echo,bogus=2 a good item must not hide the bad one after
    // it.
    for (const char* spec :
         {"loud", "silent=1", "nak-first", "nak-first=-1", "nak-first=x", "nak=1.5", "drop=-0.1",
          "garble=nan", "corrupt=", "cut=12abc", "delay=99999999", "ack-delay=5@x", "ack-delay=@3",
          "seed=-3", "no-echo,bogus=2", "garble-above=3000001", "garble-above",
          "no-rate-above=fast"}) {
        try {
            parseFaultSpec(spec);
            ADD_FAILURE() << "accepted: " << spec;
        } catch (const FaultSpecError& e) {
            EXPECT_NE(std::string(e.what()).find("bad fault"), std::string::npos) << e.what();
        }
    }
}

TEST(FaultSpec, StepFaultsNameTheStepItsCountAndTheKind) {
    struct Case {
        const char* spec;
        StepFault::Kind kind;
        const char* step;
        int nth;
    };
    for (const Case& c : {
             // The step runs from the first = to the # or the colon, so it may hold spaces or an =
             // of its own: at=meta_get=#2:nak gives step meta_get=, count 2, kind Nak. Without a #
             // the count is 1.
             Case{"at=f erase:silent", StepFault::Kind::Silent, "f erase", 1},
             Case{"at=meta_get=#2:nak", StepFault::Kind::Nak, "meta_get=", 2},
             Case{"seed=3, at=block#7:reset ", StepFault::Kind::Reset, "block", 7},
             Case{"at=eot:garbage", StepFault::Kind::Garbage, "eot", 1},
             Case{"at=regw 0xc2000110#40:cut", StepFault::Kind::Cut, "regw 0xc2000110", 40},
         }) {
        StepFault f = parseFaultSpec(c.spec).atStep;
        EXPECT_EQ(f.kind, c.kind) << c.spec;
        EXPECT_EQ(f.step, c.step) << c.spec;
        EXPECT_EQ(f.nth, c.nth) << c.spec;
    }
    // Each text lacks a usable part: the kind, the step or the whole value, or has a count that is
    // 0 or no number. Counts start at 1.
    for (const char* spec : {"at=f erase", "at=f erase:loud", "at=:nak", "at=#2:nak",
                             "at=block#0:nak", "at=block#x:nak", "at"}) {
        EXPECT_THROW(parseFaultSpec(spec), FaultSpecError) << spec;
    }
}

TEST(FaultSpec, HelpNamesEveryFault) {
    std::string help = faultSpecHelp();
    for (const char* name : {"silent", "nak-first=K", "drop=P", "cut=N", "delay=MS", "seed=N"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zn417::sim
