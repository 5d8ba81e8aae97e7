// What a row shows at a glance: its reason in the operator's words, the colour of
// its status text, a red bar for every failure, and a read-back's progress.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/burn_plan.h"
#include "device/verify_verdict.h"
#include "station/operator_texts.h"
#include "unit/station/station_rig.h"

namespace zn417::test {
namespace {

using E = PortEventName;
using S = RowBar::State;
using Tone = RowStatus::Tone;

TEST(OperatorReason, KnownClausesInChineseTheirPartsKeptUnknownOnesLeadIn) {
    const std::pair<const char*, const char*> cases[] = {
        {"job stopped", "已停止"},
        {"", ""},
        // A cause inside a cause, and the numbers kept.
        {"transfer failed: block 3 not acknowledged after 11 sends",
         "传输失败: 第 3 块发送 11 次未被确认"},
        {"no flash answered: JEDEC 0x000000", "芯片无 Flash 应答: JEDEC 0x000000"},
        // Clauses, with a file name that stays as it is.
        {"Save Meta fails; kept areas not written back (port closed), saved in rf_a.bin",
         "保存保留区失败；保留区未写回（串口已关闭），已保存于 rf_a.bin"},
        {"sync port error after the stop", "停止后芯片未能重新同步"},
        // The way back for kept areas on disk: the file and the command carried over.
        {"job stopped; kept areas not written back (port closed), saved in rf_a.bin; put them "
         "back with: zn417 restore --port COM5 --from rf_a.bin",
         "已停止；保留区未写回（串口已关闭），已保存于 rf_a.bin；用此命令写回: zn417 restore "
         "--port COM5 --from rf_a.bin"},
        {"job stopped; kept areas written back and read back", "已停止；保留区已写回并读回核对"},
        // A cause in parentheses with clauses of its own.
        {"Xmodem fails: no receiver; kept areas not written back (not the same chip: the chip "
         "in the socket has WIFI_MAC1 000100015A02, the areas are chip 02000000002A's; nothing "
         "written back, its own areas untouched), saved in rf_a.bin",
         "Xmodem 失败: 芯片未接收；保留区未写回（不是同一颗芯片: 插座中芯片的 WIFI_MAC1 是 "
         "000100015A02，保留区属于芯片 02000000002A；没有写回，该芯片自己的保留区未动），已保存于 "
         "rf_a.bin"},
        // A read-back's cause, wrapped in what it kept.
        {"read 100 of 4096 bytes: the chip fell silent for 3 s (kept in f.bin.partial)",
         "只读到 100 / 4096 字节: 芯片 3 秒没有数据（已保存的部分: f.bin.partial）"},
        // A text the table does not know yet (a new one of the device layer) is shown,
        // in English after a Chinese lead, never as nothing.
        {"the chip sang a song", "原因: the chip sang a song"},
        {"job stopped; the chip sang a song", "已停止；the chip sang a song"},
        {"transfer failed: the chip sang a song", "传输失败: the chip sang a song"},
        // A pattern matches whole clauses only.
        {"job stopped early", "原因: job stopped early"},
    };
    for (const auto& [english, shown] : cases)
        EXPECT_EQ(operatorReason(Failure::parse(english)), shown) << english;
}

TEST(OperatorReason, EveryKindOfFailureHasItsChineseTextWithTheSameValues) {
    const auto holes = [](std::string_view text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("{}"); at != std::string_view::npos;
             at = text.find("{}", at + 2))
            ++count;
        return count;
    };
    for (std::size_t k = static_cast<std::size_t>(FailureKind::other); k < kFailureKindCount; ++k) {
        const auto kind = static_cast<FailureKind>(k);
        const auto chinese = chineseTextOf(kind);
        ASSERT_TRUE(chinese.has_value()) << failureKindName(kind);
        EXPECT_EQ(holes(*chinese), holes(failureKindEnglish(kind))) << failureKindName(kind);
    }
}

TEST(OperatorReason, AFailureMadeWhereItFailedIsShownFromItsKinds) {
    // The texts that no English pattern knew before they were typed.
    EXPECT_EQ(operatorReason(Failure(FailureKind::sync_baudrate_error)), "波特率同步失败");
    Failure incomplete(FailureKind::transfer_incomplete, {"1024", "4096"});
    incomplete.then(Failure(FailureKind::areas_saved_in, {"rf_a.bin"}));
    EXPECT_EQ(operatorReason(incomplete), "传输未完成: 1024 / 4096 字节；保留区已保存于 rf_a.bin");
    // An adapter gone ahead of the job's own failure: each clause from its kind.
    const Failure gone = Failure(FailureKind::adapter_gone_at_usb, {"/dev/ttyUSB0", "1-2.3"})
                             .then(Failure(FailureKind::sync_port_error));
    EXPECT_EQ(operatorReason(gone),
              "串口适配器已拔出 (/dev/ttyUSB0，USB 位置 1-2.3)；串口同步失败");
    // A chip that does not answer again after a stop, other than by its sync.
    EXPECT_EQ(operatorReason(Failure(FailureKind::after_the_stop,
                                     {Failure(FailureKind::sync_baudrate_error)})),
              "停止后: 波特率同步失败");
    // A plan refused before the start, and a flash read back twice that the line damaged.
    BurnPlan keepsOnlyBl;
    keepsOnlyBl.keptAreas = {"bl"};
    EXPECT_EQ(operatorReason(burnPlanProblem(keepsOnlyBl)),
              "保留区 bl 只能与 rf、mac 或 user_raw 一起保留；不会保留任何区域");
    EXPECT_EQ(operatorReason(verifyVerdict({1, 2}, {0, 2}, {1, 0})),
              "校验失败: 传输错误: 两次回读在偏移 0x0 处不同");
}

TEST(RowAtAGlance, AFailureIsRedWhereverItStoppedAndSuccessTextsAreNot) {
    StationRig rig;
    rig.start();
    // A burn that failed before any progress: the bar is red, not white.
    rig.post({{3, E::ProcessBarReset}, {3, E::ProcessBarError, 0}, {3, E::BurnFail}});
    EXPECT_EQ(rig.view.bars[3], (RowBar{S::Error, 0}));
    EXPECT_EQ(rig.view.statuses[3], (RowStatus{Tone::Failure, "烧录失败"}));

    // A failure that came without its bar event (a stop, a lost port) turns it red too.
    rig.post({{4, E::ProcessBarVal, 40}});
    rig.gui->row(4).showReason(Failure(FailureKind::port_disconnected));
    EXPECT_EQ(rig.view.bars[4], (RowBar{S::Error, 40}));
    EXPECT_EQ(rig.view.statuses[4], (RowStatus{Tone::Failure, "串口已断开"}));
    rig.gui->row(4).notePortLost(Failure(FailureKind::sync_after_stop));
    EXPECT_EQ(rig.view.reasons[4], "串口已断开；停止后芯片未能重新同步");

    // Continuous burning's texts: the success one is not drawn as a failure.
    auto& row = rig.gui->row(5);
    row.showChipResult(true, Failure());
    EXPECT_EQ(rig.view.statuses[5], (RowStatus{Tone::Success, "完成，请更换芯片"}));
    row.showChipResult(false, Failure(FailureKind::job_stopped));
    EXPECT_EQ(rig.view.statuses[5], (RowStatus{Tone::Failure, "失败，请更换芯片: 已停止"}));
    EXPECT_EQ(rig.view.bars[5].state, S::Error);
    row.clearReason();
    EXPECT_EQ(rig.view.statuses[5], RowStatus{});
}

TEST(RowAtAGlance, AReadBackDrawsItsProgressInTheRowsBar) {
    StationRig rig;
    rig.start();
    auto& row = rig.gui->row(1);
    // A link on the row's port, not opened: the test plays the read's worker.
    row.UartImp = std::make_unique<UART_IMP>(row.UartSer, 1, rig.gui->queue());
    rig.post({{1, E::ProcessBarError, 30}, {1, E::ReadFlashStart}});
    EXPECT_EQ(rig.view.bars[1], RowBar{});  // the last burn's red is gone
    for (int percent : {5, 25, 60}) {
        row.UartImp->readJob().notePercent(percent);
        rig.gui->processThreadMsg();
    }
    EXPECT_EQ(rig.view.bars[1], (RowBar{S::Progress, 60}));
    EXPECT_NE(
        std::find(rig.view.barLog[1].begin(), rig.view.barLog[1].end(), RowBar{S::Progress, 25}),
        rig.view.barLog[1].end());
    rig.post({{1, E::ReadFlashSuccess}});
    EXPECT_EQ(rig.view.bars[1], (RowBar{S::Finish, 100}));
    row.UartImp->readJob().notePercent(70);  // the read has ended: the poll leaves the bar alone
    rig.gui->processThreadMsg();
    EXPECT_EQ(rig.view.bars[1], (RowBar{S::Finish, 100}));
}

}  // namespace
}  // namespace zn417::test
