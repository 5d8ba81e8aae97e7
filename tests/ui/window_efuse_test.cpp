// The window's irreversible functions against simulated chips: the SecurityBoot
// confirmations, key burning, and the eFuse settings dialog with its write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_settings.h"
#include "ui/efuse_frame.h"
#include "ui/main_window.h"
#include "ui/qt_operator_dialogs.h"
#include "window_rig.h"

namespace zn417::test {
namespace {

// The texts stand in the order in which the boxes appear. The tests below compare against the
// first few of them or go through them by index, so the order here is part of what is checked.
const std::vector<std::string> kWarnings = {
    "烧写公钥之后就永远不能更换公钥\n请确认",
    "烧写公钥之后会永远开启安全功能，且无法再关闭\n请再次确认",
    "烧写公钥是单向不可逆的操作\n请做最后确认",
};

TEST(WindowSecurityBoot, ThreeConfirmationsGuardTheTick) {
    // answers is what the operator replies, one entry a box; boxes is how many warnings must
    // appear before the sequence ends; stored is the value SetEnableSecBoot must have afterwards.
    struct Case {
        std::deque<bool> answers;
        std::size_t boxes;
        const char* stored;
    };
    // The first No ends the sequence: {true, false} shows two boxes, never the third, and stores
    // "0". Only three times Yes stores "1".
    const std::vector<Case> cases = {{{false}, 1, "0"},
                                     {{true, false}, 2, "0"},
                                     {{true, true, false}, 3, "0"},
                                     {{true, true, true}, 3, "1"}};
    for (const auto& c : cases) {
        WindowRig rig(1);
        QtStationView& gui = rig.start();
        testing::internal::CaptureStdout();
        rig.tickSecurityBoot(c.answers);
        const std::string console = testing::internal::GetCapturedStdout();
        const auto shown = rig.dialogs.texts("warning");
        // Takes the first c.boxes warnings as the expected list, so a box too many, one too few or
        // a changed order all fail.
        EXPECT_EQ(shown, std::vector<std::string>(kWarnings.begin(), kWarnings.begin() + c.boxes));
        EXPECT_EQ(gui.station().settings().ReadCfgByName("SetEnableSecBoot"), c.stored);
        // After a No the box must be unticked again, or the window would show a protection that
        // the settings do not have.
        EXPECT_EQ(gui.SecurityBootEnable->isChecked(), std::string(c.stored) == "1");
        EXPECT_NE(console.find(std::string("set SetEnableSecBoot ") + c.stored), std::string::npos);
        EXPECT_EQ(rig.dialogs.boxes.at(0).title, "警告");
    }
}

// Each warning asks Yes or No with No as the default, so that a stray Enter
// leaves the chip without a key.
TEST(WindowSecurityBoot, WarningsAskYesOrNoWithNoAsTheDefault) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    rig.tickSecurityBoot({true, true, true});
    ASSERT_EQ(rig.dialogs.boxes.size(), kWarnings.size());
    for (std::size_t i = 0; i < kWarnings.size(); ++i) {
        // The rig only records what would have been shown. A real message box is built from that
        // record here, so that its buttons and its default can be examined.
        auto box = shownBox(rig.dialogs.boxes[i], gui.window.get());
        EXPECT_EQ(box->windowTitle(), "警告");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        screenshot(*box, "box_security_warning_" + std::to_string(i + 1));
    }
}

// The key as the chip's retention words give it back: SECURE_KEY holds the key's
// nine 4-byte groups in reverse order.
std::vector<std::uint8_t> keyAsRead(const std::string& key) {
    std::vector<std::uint8_t> field(36);
    // b / 4 picks the group and b % 4 the byte within it, so the groups are reversed while the
    // bytes inside them keep their order. For b = 0 the index is 4 * 8 + 0 = 32, for b = 4 it is
    // 28, and for b = 35 it is 3. The key must have at least 36 bytes.
    for (std::size_t b = 0; b < 36; ++b)
        field[b] = static_cast<std::uint8_t>(key[4 * (8 - b / 4) + b % 4]);
    return field;
}

// A rig with two chips whose window is already up with a key file chosen. Tests use its gui and
// must not call start() again.
struct KeyRig : WindowRig {
    KeyRig() : WindowRig(2) {
        start();
        key = makeImage(40, 11);  // 40 bytes: only the first 36 are burned
        writeFile(work.path() / "pub.key", key);
        // The file name is queued before the click, because the button asks for a file at once and
        // takes its answer from this list.
        dialogs.files.push_back(QString::fromStdString((work.path() / "pub.key").string()));
        gui->SecurityKeyOpenButton->click();
    }
    std::string key;
};

// Two presses, two different refusals: the tick is checked before the ports. Buttons that a real
// run locks must still be usable, so a refusal may not leave the window half locked.
TEST(WindowKeyBurning, RefusalsComeBeforeAnythingIsSent) {
    KeyRig rig;
    QtStationView& gui = *rig.gui;
    gui.SecurityBootButton->click();  // not ticked in this run
    rig.tickSecurityBoot({true, true, true});
    gui.SecurityBootButton->click();  // no port open
    EXPECT_EQ(
        rig.dialogs.texts("error"),
        (std::vector<std::string>{"Please Enable SecurityBoot checkbox", "没有开打任何串口"}));
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
}

TEST(WindowKeyBurning, BurnsRowsTwoAndFiveOneAfterTheOther) {
    KeyRig rig;
    QtStationView& gui = *rig.gui;
    rig.openRow(2, 0);
    rig.openRow(5, 1);
    rig.tickSecurityBoot({true, true, true});
    testing::internal::CaptureStdout();
    gui.SecurityBootButton->click();
    // These checks come right after the click, before events are pumped, so the lock must be set
    // by the press itself. Row 5 is locked although row 2 is burned first; closing it now would
    // take its port away before its turn.
    EXPECT_FALSE(gui.SecurityBootButton->isEnabled());  // from the press on
    EXPECT_FALSE(gui.StartDownloadButton->isEnabled());
    EXPECT_FALSE(rig.row(5).OpenUartButton->isEnabled());
    const bool ended = rig.pumpUntil([&] { return rig.shown("inform") == 1; });
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(rig.dialogs.texts("inform"), std::vector<std::string>{"写入完毕"});
    EXPECT_EQ(rig.shown("error"), 0u);
    // The start and end messages belong to the run as a whole, so they appear once for the two
    // rows together.
    EXPECT_EQ(countOf(console, "'Write key to e-Fuse start'"), 1);
    EXPECT_EQ(countOf(console, "'Write key to e-Fuse end'"), 1);
    EXPECT_EQ(gui.SecurityBootButton->text(), "安全加密...");
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
    // Each key is read back from the chip over the row's own port. This also needs the ports to be
    // still open and free once the run has ended.
    for (int r : {2, 5}) {
        EfuseCtrl image;
        image.readAll(*rig.port(r).UartImp);
        EXPECT_EQ(image.getEfuseValue("SECURE_KEY"), keyAsRead(rig.key)) << r;
    }
}

TEST(WindowKeyBurning, AChipFallingSilentIsNamedAndTheWindowStaysUsable) {
    KeyRig rig;
    QtStationView& gui = *rig.gui;
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    // The chip falls silent only after its row is open. Silent from the beginning, it would fail
    // the opening with a Sync Error and never reach the key burning.
    rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.config().faults.silent = true; });
    rig.tickSecurityBoot({true, true, true});
    gui.SecurityBootButton->click();
    // The closing box appears after a failure too, so it marks the end of the run and not its
    // success. The error box tells which chip failed.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("inform") == 1; }));
    const auto errors = rig.dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // test: the message must open with the port of the failed chip.
    EXPECT_EQ(errors[0].rfind(rig.farm.chip(0).devicePath() + ": key burning stopped while", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find("bits programmed"), std::string::npos);
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
    EXPECT_TRUE(rig.row(0).OpenUartButton->isEnabled());
    EfuseCtrl image;  // the other chip got its key all the same
    image.readAll(*rig.port(1).UartImp);
    EXPECT_EQ(image.getEfuseValue("SECURE_KEY"), keyAsRead(rig.key));
}

// Each chip names itself by its WIFI_MAC1 (0N:00:00:00:5a:02 for chip N - 1): the
// eFuse write goes only into the chip its image was read from.
void giveChipsTheirMac1(WindowRig& rig, int chips) {
    for (int i = 0; i < chips; ++i)
        rig.farm.chip(i).inspect([i](sim::ChipModel& m) {
            // The two words fill bytes 60 to 67 of the eFuse image, lowest byte first. 0x5a02 puts
            // 02 in byte 60 and 5a in byte 61; for chip 0, 1 << 8 puts 01 in byte 65. Read from
            // byte 65 down to 60, that is 01:00:00:00:5a:02.
            m.efuse().burnWord(0, 7, 0x00005a02U);
            m.efuse().burnWord(0, 8, static_cast<std::uint32_t>(i + 1) << 8);
        });
}

TEST(WindowEfuse, DialogStoresMac2AndSwdKeyAndTheWriteBurnsExactlyThose) {
    WindowRig rig(1, unprogrammedChip());
    giveChipsTheirMac1(rig, 1);
    QtStationView& gui = rig.start();
    rig.openRow(1, 0);  // row 0 closed: the first open row is used
    // The handler plays the operator while the dialog is open, so it must be set before
    // EfuseConfButton is clicked. The cast to a reference throws if some other dialog turns up.
    rig.dialogs.onModal = [&](QDialog& dialog) {
        auto& frame = dynamic_cast<EfuseFrame&>(dialog);
        EXPECT_EQ(frame.windowTitle(), "Efuse Write");
        EXPECT_EQ(frame.mac2Entry->text(), "00:00:00:00:00:00");
        EXPECT_TRUE(frame.mac2Entry->isEnabled());
        EXPECT_EQ(frame.swdEntry->text(), "00000000000000000000000000000000");
        frame.show();
        screenshot(frame, "dialog_efuse_blank");
        frame.mac2Entry->setText("aa:bb:cc:dd:ee:ff");
        frame.swdEntry->setText("0123456789abcdef0011223344556677");
        frame.okButton->click();
    };
    gui.EfuseConfButton->click();
    EXPECT_EQ(rig.shown("error"), 0u);

    rig.dialogs.answers = {true};
    gui.EfuseWriteButton->click();
    const std::string port = rig.farm.chip(0).devicePath();
    // The 90 is the number of one bits in the two values. The MAC has 4 + 6 + 4 + 6 + 6 + 8 = 34,
    // the first half of the key 32 and the second half 24, and 34 + 32 + 24 = 90.
    EXPECT_EQ(
        rig.dialogs.texts("warning"),
        std::vector<std::string>{"Are you sure write to efuse ?\n串口: " + port +
                                 "\n写入: MAC2 aa:bb:cc:dd:ee:ff, SWD Key（90 位，不可撤销）"});
    EXPECT_FALSE(gui.EfuseWriteButton->isEnabled());  // from the press on
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("inform") == 1; }));
    EXPECT_EQ(gui.EfuseWriteButton->text(), "写入Efuse");
    EXPECT_TRUE(gui.EfuseWriteButton->isEnabled());
    EXPECT_EQ(rig.shown("error"), 0u);
    EXPECT_EQ(rig.dialogs.texts("inform"),
              std::vector<std::string>{"串口 " + port +
                                       " 写入Efuse成功：MAC2 aa:bb:cc:dd:ee:ff, SWD Key（90 "
                                       "位，已读回核对）"});

    auto raw = rig.farm.chip(0).inspect([](sim::ChipModel& m) { return m.efuse().rawImage(); });
    // The expected image is built from an untouched EfuseCtrl plus the three fields, and the
    // chip's raw bytes are compared in full. A bit burned outside these fields would therefore
    // fail the test.
    EfuseCtrl expected;
    expected.efuseBytes[60] = 0x02;  // WIFI_MAC1, the chip's own
    expected.efuseBytes[61] = 0x5a;
    expected.efuseBytes[65] = 0x01;
    // The field holds the address with its last byte first, so aa:bb:cc:dd:ee:ff is given as ff to
    // aa.
    expected.setEfuseValue("WIFI_MAC2", {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa});
    expected.setEfuseValue("SWD_KEY", *swdFieldOf("0123456789abcdef0011223344556677"));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.efuseBytes.begin()));

    // Opened again, the dialog shows the written MAC2 disabled.
    rig.dialogs.onModal = [&](QDialog& dialog) {
        auto& frame = dynamic_cast<EfuseFrame&>(dialog);
        EXPECT_EQ(frame.mac2Entry->text(), "mac2 already written");
        EXPECT_FALSE(frame.mac2Entry->isEnabled());
        EXPECT_EQ(frame.swdEntry->text(), "swd key already written");
        EXPECT_FALSE(frame.swdEntry->isEnabled());
        frame.show();
        screenshot(frame, "dialog_efuse_mac2_written");
        frame.cancelButton->click();
    };
    gui.EfuseConfButton->click();
    EXPECT_EQ(gui.station().efuseImage().getEfuseValue("WIFI_MAC2"),
              (std::vector<std::uint8_t>{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}));
}

// Ok reads only the fields the chip can still take: with MAC2 written, the SWD
// key alone is stored; with both written, the dialog says there is nothing left.
TEST(WindowEfuse, OkReadsOnlyTheFieldsTheChipCanStillTake) {
    WindowRig rig(1, unprogrammedChip());
    giveChipsTheirMac1(rig, 1);
    QtStationView& gui = rig.start();
    rig.openRow(0, 0);
    // Fills in the dialog, confirms the write and waits for its end. An ASSERT in a lambda leaves
    // only the lambda, so the test itself would go on after a timeout here.
    auto writeWith = [&](const QString& mac2, const QString& swd) {
        rig.dialogs.onModal = [&](QDialog& dialog) {
            auto& frame = dynamic_cast<EfuseFrame&>(dialog);
            // Only enabled fields are filled, as an operator could not type into the others. In
            // the second call the MAC2 field is already locked, so the mac2 argument is not used.
            if (frame.mac2Entry->isEnabled()) frame.mac2Entry->setText(mac2);
            if (frame.swdEntry->isEnabled()) frame.swdEntry->setText(swd);
            frame.okButton->click();
        };
        gui.EfuseConfButton->click();
        rig.dialogs.answers = {true};
        // The rig keeps its boxes from earlier writes, so the end of this one is seen as one box
        // more than before the press, not as a fixed number.
        const std::size_t done = rig.shown("inform");
        gui.EfuseWriteButton->click();
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("inform") == done + 1; }));
    };
    writeWith("aa:bb:cc:dd:ee:ff", "00000000000000000000000000000000");
    ASSERT_EQ(rig.shown("error"), 0u);
    writeWith("", "0123456789abcdef0011223344556677");
    EXPECT_EQ(rig.dialogs.texts("error"), std::vector<std::string>{});
    auto raw = rig.farm.chip(0).inspect([](sim::ChipModel& m) { return m.efuse().rawImage(); });
    EfuseCtrl expected;
    expected.efuseBytes[60] = 0x02;  // WIFI_MAC1, the chip's own
    expected.efuseBytes[61] = 0x5a;
    expected.efuseBytes[65] = 0x01;
    expected.setEfuseValue("WIFI_MAC2", {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa});
    expected.setEfuseValue("SWD_KEY", *swdFieldOf("0123456789abcdef0011223344556677"));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.efuseBytes.begin()));

    // The handler set in writeWith refers to that call's arguments, which are gone by now. It has
    // to be replaced before the dialog opens again.
    rig.dialogs.onModal = [&](QDialog& dialog) {
        dynamic_cast<EfuseFrame&>(dialog).okButton->click();
    };
    gui.EfuseConfButton->click();
    const auto errors = rig.dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("nothing left to write"), std::string::npos) << errors[0];
}

// EfuseConf read row 1's chip; row 1 is closed, row 2 stays open: the write is
// refused with a box that says why, before any question, and no chip is touched.
TEST(WindowEfuse, TheWriteIsRefusedOnceTheRowItWasReadOnIsClosed) {
    WindowRig rig(2, unprogrammedChip());
    giveChipsTheirMac1(rig, 2);
    QtStationView& gui = rig.start();
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    rig.dialogs.onModal = [&](QDialog& dialog) {
        auto& frame = dynamic_cast<EfuseFrame&>(dialog);
        frame.mac2Entry->setText("aa:bb:cc:dd:ee:ff");
        frame.okButton->click();
    };
    gui.EfuseConfButton->click();
    // row() counts from 0, so row(0) is the row 1 of the comment above. Row 2 stays open, which
    // leaves a port the write could wrongly turn to.
    rig.row(0).OpenUartButton->click();  // closes row 1
    auto fuses = [&](int chip) {
        return rig.farm.chip(chip).inspect([](sim::ChipModel& m) { return m.efuse().rawImage(); });
    };
    // Both chips are recorded after the row is closed and before the press, so a difference found
    // later can only come from the write.
    const auto before0 = fuses(0);
    const auto before1 = fuses(1);

    // A Yes is ready although no question is expected. If the window did ask, the write would go
    // ahead and the checks below would catch it.
    rig.dialogs.answers = {true};
    gui.EfuseWriteButton->click();
    const auto errors = rig.dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "读取Efuse的串口 " + rig.farm.chip(0).devicePath() +
                             " 已关闭：只写入读取的那颗芯片，没有写入");
    EXPECT_EQ(rig.shown("warning"), 0u);
    EXPECT_TRUE(gui.EfuseWriteButton->isEnabled());
    // The condition never holds, so this simply runs the event loop for a second. A write that
    // started late would have time to reach a chip before the fuses are compared.
    rig.pumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(fuses(0), before0);
    EXPECT_EQ(fuses(1), before1);

    auto box = shownBox(rig.dialogs.boxes.back(), gui.window.get());
    EXPECT_EQ(box->windowTitle(), "错误");
    screenshot(*box, "box_efuse_write_refused");
}

}  // namespace
}  // namespace zn417::test
