// A row's read button: the chip's flash into a file the operator chooses.
#include <QPushButton>

#include "store/console.h"
#include "store/decimal_text.h"
#include "ui/gui.h"
#include "ui/operator_dialogs.h"

namespace zn417 {

void GUI::proecessReadBackFlash(UART_BURN_CFG& row) {
    if (!row.UartStat) {
        dialogs_->error("错误", "没有开打串口");
        return;
    }
    const std::string sizeText = ToolCfg.ReadCfgByName("BinFileSize");
    const auto size = parseDecimal(sizeText);
    // Catches text that is no number as well as zero and negatives. The later cast to std::size_t
    // relies on it: -1 would turn into an enormous length.
    if (!size || *size <= 0) {
        consoleLine("BinFileSize is not a usable size: '" + sizeText + "'");
        dialogs_->error("错误",
                        QString("BinFileSize %1 无效").arg(QString::fromStdString(sizeText)));
        return;
    }
    consoleLine("readback file size = " + std::to_string(*size));
    consoleLine(" proecessReadBackFlash");
    // Asked before the chooser opens, so the operator does not pick a file for a port that is
    // already taken.
    if (refuseIfBusy({row.UartID})) return;
    auto path = dialogs_->chooseSaveFile({"BIN (*.bin)"});
    if (!path) {
        consoleLine(" Cancel saving file name");
        return;
    }
    // The chooser ran the UI loop: a burn may have started on the port meanwhile.
    if (refuseIfBusy({row.UartID})) return;
    consoleLine(" save " + path->toStdString());
    // Set before the job starts, so it is in place however soon the job ends; startBurn clears it
    // for burns.
    row.bShowReadSuccess = true;
    claim({row.UartID}, PortJob::ReadBack);
    if (!row.UartImp->StartReadFlashData(path->toStdString(), static_cast<std::size_t>(*size))) {
        // The claim was made before the start, so a failed start must give it back here. The
        // buttons are enabled for every row first, and applyLocks comes last to settle the final
        // states.
        release(PortJob::ReadBack);
        EnableDownloadButton(true);
        for (auto& r : UartItemList) r->EnableReadFlashButton(true);
        EnableSecurityBootButton(true);
        applyLocks();
        dialogs_->error("错误", QString("串口 %1 读取Flash失败: %2")
                                    .arg(QString::fromStdString(row.COM()),
                                         QString::fromStdString(row.UartImp->JobFailText())));
    }
}

}  // namespace zn417
