// Download jobs against the simulated chip through the real serial code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/burn_plan.h"
#include "device/kept_areas.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using test::endsAsFailure;
using test::makeImage;
using test::quickChip;
using test::Rig;

// Keeps the posted order and repeats, so a test compares the progress sequence itself and not just
// its last value.
std::vector<int> progressValues(const std::vector<PortEvent>& events) {
    std::vector<int> values;
    for (const auto& e : events) {
        if (e.name == PortEventName::ProcessBarVal) values.push_back(e.value);
    }
    return values;
}

// Leaves the progress values out: their number grows with the image, while the remaining events
// are the same three for each successful burn here. The values are compared through
// progressValues().
std::vector<std::string> names(const std::vector<PortEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.name != PortEventName::ProcessBarVal)
            out.push_back(std::string(portEventText(e.name)));
    }
    return out;
}

// Burns images on both sides of the block boundaries and checks four things together: the event
// sequence, the progress sequence, the worker's end and the bytes in flash.
TEST(DownloadJob, BothFlowsBurnTheImage) {
    struct Case {
        bool xip;
        std::size_t size;
        // A percentage equal to the one before it is not expected twice. With 10 blocks the first
        // block is 10 %, the value the job has already posted, so the list has a single 10. With
        // 256 blocks the first one rounds down to 0, which differs from 10, so the list steps back
        // to 0 and then climbs.
        std::vector<int> progress;  // the job's 10, then the transfer's multiples of 5
    };
    // At 1024 bytes a block, 262144 bytes are exactly 256 blocks, one more than the one-byte block
    // number of XMODEM can count, and 262144 + 1 adds a 257th block that carries a single byte.
    const std::vector<Case> cases = {
        {false, 1000, {10, 100}},                                      // one block
        {true, 10 * 1024, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},  // first block gives 10
        {false, 262144, {10, 0,  5,  10, 15, 20, 25, 30, 35, 40,
                         45, 50,  // 256 blocks: numbers wrap
                         55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
        {true, 262144 + 1, {10, 0,  5,  10, 15, 20, 25, 30, 35, 40, 45,
                            50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.xip ? "xip " : "full ") << c.size);
        Rig rig;
        ASSERT_EQ(rig.open(), "");
        std::string image = makeImage(c.size);
        ASSERT_TRUE(rig.burn(image, c.xip));
        auto events = rig.events();
        EXPECT_EQ(names(events),
                  (std::vector<std::string>{"ProcessBar Reset", "Burn Success", "Thread Exit"}));
        EXPECT_EQ(progressValues(events), c.progress);
        EXPECT_FALSE(rig.link->GetUartThreadStatus());
        EXPECT_EQ(rig.link->JobFailText(), "");
        // The XIP burn writes behind the first 0x10000 bytes of the flash and the full burn writes
        // from offset 0, so the same image is looked for in two places.
        std::size_t base = c.xip ? 0x10000 : 0;
        EXPECT_TRUE(rig.flash(base, image.size()) == image) << "flash differs from the image";
    }
}

// Compares the complete command lists as text. An added, dropped or swapped command fails the
// test, and so does another spelling of an address: 0x8d00808 and 0x08D00800 differ in padding and
// letter case, and both are expected exactly so. The XIP flow has no "f erase" and reads
// 0x8000002c after "f qe", not first.
TEST(DownloadJob, CommandOrderOfTheTwoFlows) {
    Rig full;
    ASSERT_EQ(full.open(), "");
    ASSERT_TRUE(full.burn(makeImage(3000), false));
    EXPECT_EQ(full.jobCommands(),
              (std::vector<std::string>{"regr 0x8000002c", "regr 0x08D00800", "regr 0x08D00804",
                                        "regw 0x8d00808 0x9F", "regw 0x08D00814 0x3",
                                        "regw 0x08D00810 0x1", "regr 0x8d0080c", "f erase", "f qe",
                                        "xmodem"}));

    Rig xip;
    ASSERT_EQ(xip.open(), "");
    ASSERT_TRUE(xip.burn(makeImage(3000), true));
    EXPECT_EQ(xip.jobCommands(), (std::vector<std::string>{
                                     "regr 0x08D00800", "regr 0x08D00804", "regw 0x8d00808 0x9F",
                                     "regw 0x08D00814 0x3", "regw 0x08D00810 0x1", "regr 0x8d0080c",
                                     "f qe", "regr 0x8000002c", "meta", "meta_xmodem", "m", "x"}));
}

// Takes a copy of the four areas before the burn, burns over an erased flash and expects the same
// bytes afterwards, then checks from the command log that the backup came before the erase and the
// restore after the transfer.
TEST(DownloadJob, FullBurnKeepsTheChosenAreas) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    for (const char* key : {"SetBurnBl", "SetBurnRf", "SetBurnMac", "SetBurnRaw"}) {
        rig.cfg->SetCfgByName(key, "1");
    }
    struct Area {
        std::size_t offset, size;
    };
    // In the order of the keys above: bl, rf, mac, raw. The first one ends at 0x1000 + 0xF000 =
    // 0x10000, and the others lie near the end of the 2 MiB flash, far from the 4000 bytes of the
    // image.
    const std::vector<Area> areas = {
        {0x1000, 0xF000}, {0x1FD000, 0x1000}, {0x1FE000, 0x1000}, {0x1F0000, 0xC000}};
    std::vector<std::string> before;
    for (auto a : areas) before.push_back(rig.flash(a.offset, a.size));

    std::string image = makeImage(4000);  // below "bl" at 0x1000, and it carries the magic
    ASSERT_TRUE(rig.burn(image, false));
    auto events = rig.events();
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"ProcessBar Reset", "Burn Success", "Thread Exit"}));
    for (std::size_t i = 0; i < areas.size(); ++i) {
        EXPECT_TRUE(rig.flash(areas[i].offset, areas[i].size) == before[i]) << "area " << i;
    }
    EXPECT_TRUE(rig.flash(0, image.size()) == image);

    // Backup in table order before the reboot and the erase; restore after the transfer.
    auto commands = rig.jobCommands();
    // Position of the first exact match, or the length of the list when the command was not sent.
    // A missing command therefore sorts last and fails the comparison with its successor. For
    // "xmodem", the last of the expected order, the comparison with the bl restore does that.
    auto at = [&](const std::string& c) {
        return std::find(commands.begin(), commands.end(), c) - commands.begin();
    };
    std::vector<std::string> expectedOrder = {"meta",
                                              "meta_backup=bl",
                                              "meta_get=bl",
                                              "meta_backup=rf",
                                              "meta_get=rf",
                                              "meta_backup=mac",
                                              "meta_get=mac",
                                              "meta_backup=user_raw",
                                              "meta_get=user_raw",
                                              "meta_reboot",
                                              "f erase",
                                              "xmodem"};
    for (std::size_t i = 1; i < expectedOrder.size(); ++i) {
        EXPECT_LT(at(expectedOrder[i - 1]), at(expectedOrder[i])) << expectedOrder[i];
    }
    EXPECT_LT(at("xmodem"), at("meta_restore=bl,8192"));
    // The restores are collected by prefix and compared as a whole, which also catches a missing
    // "meta_restore=bl,8192" that the position check above would let pass. The number after the
    // comma is smaller than the area: 8192 against 0xF000 = 61440 for bl. The flash comparison
    // above still covers the full area.
    std::vector<std::string> restores;
    for (const auto& c : commands) {
        if (c.rfind("meta_restore=", 0) == 0) restores.push_back(c);
    }
    EXPECT_EQ(restores,
              (std::vector<std::string>{"meta_restore=bl,8192", "meta_restore=rf,512",
                                        "meta_restore=mac,6", "meta_restore=user_raw,1024"}));
}

TEST(DownloadJob, RunningJobKeepsThePlanItStartedWith) {
    // The operator changes every setting mid-burn: the job still keeps the rf area
    // and burns the image it started with.
    Rig rig(quickChip(), /*pace=*/true);
    ASSERT_EQ(rig.open(), "");
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    const std::string rfBefore = rig.flash(0x1FD000, 0x1000);
    const std::string image = makeImage(256 * 1024);
    test::writeFile(rig.work.path() / "image.bin", image);
    rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
    // Here "0" selects the full burn: the image is expected at flash offset 0 further down.
    // Setting "1" mid-burn would move a job that reads its settings again to the other flow.
    rig.cfg->SetCfgByName("SetBurnAll", "0");
    // Started directly and not through rig.burn(), because the test has to act while the job is
    // still running.
    ASSERT_TRUE(rig.link->XmodemStartDownload(*rig.cfg));
    for (;;) {
        auto e = rig.queue.waitTake(std::chrono::seconds(30));
        ASSERT_TRUE(e.has_value());
        // The job posts a 10 of its own before the transfer, so a value of 20 or more proves that
        // blocks are flowing. About four fifths of the image and the restore of rf are still to
        // come, which is where a changed setting would show.
        if (e->name == PortEventName::ProcessBarVal && e->value >= 20) break;
    }
    rig.cfg->SetCfgByName("SetBurnAll", "1");
    for (const auto& row : MetaCheckItem) rig.cfg->SetCfgByName(row.key, "0");
    // No other.bin is written in this test, so a job that went back to the path setting would find
    // no image there.
    rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "other.bin").string());
    rig.cfg->SetCfgByName("SetBaudrate", "115200");
    rig.link->WaitDownload();

    EXPECT_EQ(rig.link->JobFailText(), "");
    EXPECT_TRUE(rig.flash(0x1FD000, 0x1000) == rfBefore) << "rf area lost";
    EXPECT_TRUE(rig.flash(0, image.size()) == image);
    auto commands = rig.jobCommands();
    // Equal bytes alone would also be seen if the area had never been erased. The restore command
    // shows that the job really wrote it back.
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [](const std::string& c) { return c.starts_with("meta_restore=rf,"); }),
              commands.end());
}

// The port is open and the image is good, so the one bad setting of each round is the sole reason
// to refuse. Both the check of the settings and the refused start must name its key, and the
// refusal comes before a command reaches the chip.
TEST(DownloadJob, UnusableBurnSettingsStartNoJob) {
    for (auto [key, value] :
         std::vector<std::pair<const char*, const char*>>{{"SetBurnAll", "abc"},
                                                          {"SetBurnRf", "abc"},
                                                          {"SetBurnMac", "2"},
                                                          {"SetBaudrate", "x"}}) {
        SCOPED_TRACE(key);
        Rig rig;
        ASSERT_EQ(rig.open(), "");
        test::writeFile(rig.work.path() / "image.bin", makeImage(3000));
        rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
        rig.cfg->SetCfgByName(key, value);
        EXPECT_NE(burnPlanProblem(*rig.cfg).english().find(key), std::string::npos);
        EXPECT_FALSE(rig.link->XmodemStartDownload(*rig.cfg));
        EXPECT_NE(rig.link->JobFailText().find(key), std::string::npos) << rig.link->JobFailText();
        EXPECT_TRUE(rig.jobCommands().empty()) << "nothing sent";
    }
}

// The table maps a JEDEC value to the command variant: 2 gives "f qe 2", -1 gives the plain "f
// qe", as a missing table does, and 7 sends nothing yet the burn succeeds. The letter case of the
// hex key does not matter, but that of the section name does.
TEST(DownloadJob, QuadEnableCommandFollowsTheTable) {
    struct Case {
        std::string table;  // "" = no quad_enable.ini
        std::vector<std::string> qe;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"", {"f qe"}, true},
        {"[mapping]\n0x1540C8 = 2\n", {"f qe 2"}, true},
        {"[mapping]\n0x1540c8 = 7\n", {}, true},
        {"[mapping]\n0x1540c8 = -1\n", {"f qe"}, true},
        {"[Mapping]\n0x1540c8 = 2\n", {"f qe"}, true},  // not the table: section names keep case
        {"[mapping]\n0x1540c8 = 0x2\n", {}, false},     // not a decimal: the job fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        Rig rig;
        // A relative name works because the Rig has made its work folder the current directory, so
        // the table must be written after the Rig is built and before the burn.
        if (!c.table.empty()) test::writeFile("quad_enable.ini", c.table);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(2000), false));
        auto qe = rig.chip.inspect([](sim::ChipModel& m) { return m.qeCommands(); });
        EXPECT_EQ(qe, c.qe);
        auto events = rig.events();
        EXPECT_EQ(c.ok, !endsAsFailure(events));
        // An unreadable entry must stop the job while the old flash content is still there.
        if (!c.ok) {
            EXPECT_EQ(rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); }), 0);
        }
    }
}

// A block gets six sends, the first and five more. Five refusals leave the sixth send to be
// accepted; six use them all up and fail the burn.
TEST(DownloadJob, BlocksAreResentUpToFiveTimes) {
    for (int naks : {5, 6}) {
        SCOPED_TRACE(naks);
        auto config = quickChip();
        config.faults.nakFirstBlocks = naks;
        Rig rig(config);
        ASSERT_EQ(rig.open(), "");
        std::string image = makeImage(4096);
        ASSERT_TRUE(rig.burn(image, false));
        auto events = rig.events();
        if (naks == 5) {
            EXPECT_EQ(names(events), (std::vector<std::string>{"ProcessBar Reset", "Burn Success",
                                                               "Thread Exit"}));
            EXPECT_TRUE(rig.flash(0, image.size()) == image);
        } else {
            EXPECT_TRUE(endsAsFailure(events));
            // The last three events of a failure are ProcessBarError, BurnFail and ThreadExit, so
            // this is the error bar's value. The image has four blocks, and the first one counts
            // as 25 although it was never acknowledged: progress follows the block being sent.
            EXPECT_EQ(events[events.size() - 3].value, 25) << "the last percentage reached";
        }
    }
}

TEST(DownloadJob, FirstBlockFollowsTheReceiversFirstRequest) {
    // A receiver that asks once and then waits: the job's "C" is the sender's too.
    for (bool xip : {false, true}) {
        SCOPED_TRACE(xip ? "xip" : "full");
        auto config = quickChip();
        // The next request would come a minute later, so a job that used up the first "C" without
        // passing it on to the sender would show a second one in the log.
        config.xmodemPokeMs = 60000;
        Rig rig(config);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(3000), xip));
        EXPECT_FALSE(endsAsFailure(rig.events())) << rig.link->JobFailText();
        auto requests = rig.chip.inspect([](sim::ChipModel& m) {
            return m.wireLog().select(sim::WireDirection::ChipToHost, sim::WireKind::Control);
        });
        ASSERT_GE(requests.size(), 2u);  // the request, then the answers to the blocks
        EXPECT_EQ(requests[0].text(), "C");
        EXPECT_NE(requests[1].text(), "C") << "the receiver had to ask twice";
    }
}

TEST(DownloadJob, FaultsEndInTheClosingWithoutSuccess) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*setUp)(sim::ChipConfig&);
        bool xip;
        bool keepRf;
        std::string text;  // expected in the failure text
    };
    // The line is cut after 60000 bytes while the image has 102400, which puts the cut inside the
    // transfer. The other rows fail while the job is still questioning the chip.
    const std::vector<Case> cases = {
        {"cut line mid-transfer", [](sim::ChipConfig& c) { c.faults.cutAfterBytes = 60000; }, false,
         false, ""},
        {"hostile meta_size", [](sim::ChipConfig& c) { c.faults.hostileMetaSize = true; }, false,
         true, "more than a flash holds"},
        {"register values that are not hex",
         [](sim::ChipConfig& c) { c.faults.hostileRegisterValues = true; }, false, false,
         "no register value"},
        {"endless reply line", [](sim::ChipConfig& c) { c.faults.hostileEndlessLine = true; }, true,
         false, "no register value"},
        {"no firmware for the XIP burn", [](sim::ChipConfig& c) { c.hasFirmware = false; }, true,
         false, "FW isn't Exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = quickChip();
        c.setUp(config);
        Rig rig(config);
        if (c.keepRf) rig.cfg->SetCfgByName("SetBurnRf", "1");
        ASSERT_EQ(rig.open(), "");
        auto start = std::chrono::steady_clock::now();
        // The start succeeds in each row; the fault shows only in the events and the failure text
        // of the job.
        ASSERT_TRUE(rig.burn(makeImage(100 * 1024), c.xip));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_TRUE(endsAsFailure(rig.events()));
        EXPECT_NE(rig.link->JobFailText(), "");
        // An empty expected text is found in any string, so for the cut line the check above, that
        // there is a reason at all, is the one that counts.
        EXPECT_NE(rig.link->JobFailText().find(c.text), std::string::npos)
            << rig.link->JobFailText();
        EXPECT_FALSE(rig.link->GetUartThreadStatus());
        // The cut line is left out because its erase has already happened. The row is recognised
        // by its name, so renaming it in the table means changing it here too.
        if (std::string(c.name) != "cut line mid-transfer") {
            EXPECT_EQ(rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); }), 0)
                << "failed before the erase";
        }
    }
}

// An area is read until two reads agree: eleven reads at most.
TEST(DownloadJob, ElevenFailedMetaGetsEndTheJobBeforeTheErase) {
    auto config = quickChip();
    // As many failures as there are reads allowed. The exact count of 11 below catches a job that
    // gives up early as well as one that tries a twelfth time.
    config.faults.failMetaGet = 11;
    Rig rig(config);
    rig.cfg->SetCfgByName("SetBurnMac", "1");
    ASSERT_EQ(rig.open(), "");
    ASSERT_TRUE(rig.burn(makeImage(2000), false));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    EXPECT_EQ(rig.link->JobFailText(), "meta retry fails");
    auto commands = rig.jobCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "meta_get=mac"), 11);
    EXPECT_EQ(rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); }), 0);
}

// Pulls the port away from a running worker, once for good and once with an immediate reopen, and
// expects the failure events within a second in both cases.
TEST(DownloadJob, PortClosedOrResetUnderTheJobEndsItWithinASecond) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Rig rig;
        ASSERT_EQ(rig.open(), "");
        // 2031616 bytes, or 1984 blocks: small enough for the 2 MiB flash, and long enough that
        // the transfer is still running when the port goes.
        test::writeFile("image.bin", makeImage(2 * 1024 * 1024 - 0x10000));
        rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
        rig.cfg->SetCfgByName("SetBurnAll", "0");
        ASSERT_TRUE(rig.link->XmodemStartDownload(*rig.cfg));
        // Wait until the transfer runs, then pull the port away.
        for (;;) {
            auto e = rig.queue.waitTake(std::chrono::seconds(30));
            ASSERT_TRUE(e.has_value());
            // 15 can only come from the transfer. A 10 would be ambiguous, since the job posts one
            // before the first block.
            if (e->name == PortEventName::ProcessBarVal && e->value == 15) break;
        }
        auto cut = std::chrono::steady_clock::now();
        // A stop marks the job before it resets the port: a reset that falls between two
        // calls of the job would otherwise go unnoticed by the reopened port.
        if (reset) rig.link->AbortJob();
        rig.port.close();
        if (reset) {
            rig.port.open(rig.chip.devicePath());
            rig.port.resetInputBuffer();
            rig.port.resetOutputBuffer();
        }
        std::vector<PortEvent> tail;
        // ThreadExit is the last event of a job, so the time measured below covers the whole
        // closing and not just the noticing of the lost port.
        while (tail.empty() || tail.back().name != PortEventName::ThreadExit) {
            auto e = rig.queue.waitTake(std::chrono::seconds(30));
            ASSERT_TRUE(e.has_value());
            tail.push_back(*e);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - cut, std::chrono::seconds(1));
        EXPECT_TRUE(endsAsFailure(tail)) << rig.link->JobFailText();
        EXPECT_GT(rig.link->downloadJob().phases().transfer, 0.0)
            << "the trace keeps the time the transfer took";
        rig.link->WaitDownload();
    }
}

// A missing file is refused in the call that starts the job: it returns false and posts no events,
// so a caller must not wait for a ThreadExit.
TEST(DownloadJob, ImageThatCannotBeOpenedStartsNoWorker) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "missing.bin").string());
    EXPECT_FALSE(rig.link->XmodemStartDownload(*rig.cfg));
    EXPECT_FALSE(rig.link->GetUartThreadStatus());
    EXPECT_NE(rig.link->JobFailText().find("missing.bin"), std::string::npos);
    EXPECT_TRUE(rig.events().empty());
}

// Unlike a missing image, an empty one can be opened, so the job starts and fails in its worker
// with the full closing sequence. ProcessBarError repeats the last value posted, here the job's
// own 10.
TEST(DownloadJob, EmptyImageFailsBeforeTheChipIsTouched) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    ASSERT_TRUE(rig.burn("", false));
    EXPECT_EQ(rig.events(), (std::vector<PortEvent>{{0, PortEventName::ProcessBarReset, 0},
                                                    {0, PortEventName::ProcessBarVal, 10},
                                                    {0, PortEventName::ProcessBarError, 10},
                                                    {0, PortEventName::BurnFail, 0},
                                                    {0, PortEventName::ThreadExit, 0}}));
    EXPECT_EQ(rig.link->JobFailText(), "empty image");
    EXPECT_TRUE(rig.jobCommands().empty());
}

// A silent chip and one without a prompt both fail in the first step, while a chip that never
// confirms the new rate gets past it and fails in the second. The texts tell the two steps apart.
TEST(DownloadJob, SynchronisationFaultsFailTheOpen) {
    struct Case {
        void (*setUp)(sim::Faults&);
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](sim::Faults& f) { f.silent = true; }, "sync port error"},
        {[](sim::Faults& f) { f.noPrompt = true; }, "sync port error"},
        {[](sim::Faults& f) { f.neverConfirmRate = true; }, "sync baudrate error"},
    };
    for (const auto& c : cases) {
        auto config = quickChip();
        c.setUp(config.faults);
        Rig rig(config);
        EXPECT_EQ(rig.openOnce(), c.text);
        // A failed open must leave the port closed, not held open without a working chip behind
        // it.
        EXPECT_FALSE(rig.port.isOpen());
    }
}

}  // namespace
}  // namespace zn417
