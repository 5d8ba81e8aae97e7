// The eFuse functions of the window: the SecurityBoot confirmations, the key
// burning, the image read with its settings dialog, and the image write. The
// irreversible work runs on workers; their boxes are shown by the poll.
#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "efuse/efuse_write_flow.h"
#include "efuse/key_burning.h"
#include "store/console.h"
#include "store/decimal_text.h"
#include "ui/efuse_frame.h"
#include "ui/gui.h"
#include "ui/main_window.h"
#include "ui/operator_dialogs.h"

namespace zn417 {

// Returns the value to be stored for the box. A tick counts only if all three warnings are
// accepted: yes followed by no skips the third question and returns 0. Unticking asks nothing.
int GUI::processSecurityBootEnable(int set_val) {
    consoleLine("processSecurityBootEnable");
    int result = 0;
    if (set_val == 1) {
        const QStringList warnings = {
            "烧写公钥之后就永远不能更换公钥\n请确认",
            "烧写公钥之后会永远开启安全功能，且无法再关闭\n请再次确认",
            "烧写公钥是单向不可逆的操作\n请做最后确认",
        };
        result = 1;
        for (const QString& text : warnings) {
            if (!dialogs_->ask(OperatorDialogs::AskKind::Warning, "警告", text)) {
                result = 0;
                break;
            }
        }
    }
    if (result == 0) {
        // Unticked quietly: the caller stores the 0 returned here.
        const QSignalBlocker quiet(SecurityBootEnable->CheckButton);
        SecurityBootEnable->CheckButton->setChecked(false);
    }
    return result;
}

void GUI::processSecurityBootButten() {
    // The worker's refusals, checked here first in the same order and with the
    // same boxes, so that a refused press locks nothing.
    const std::string keyPath = ToolCfg.ReadCfgByName("SetSecKeyPath");
    const std::string enabled = ToolCfg.ReadCfgByName("SetEnableSecBoot");
    // The path and the enable text are read once into locals and handed to the worker, so it works
    // on the same values that were checked here, even if a setting changes meanwhile.
    const KeyFileResult key = readSecureKey(keyPath);
    if (!key.key) {
        dialogs_->error("错误", QString::fromStdString(key.error));
        return;
    }
    // Text that does not parse gives an empty optional, which is unequal to 1 and so is refused as
    // well.
    if (parseDecimal(enabled) != 1) {
        consoleLine("please check SecurityBoot box");
        dialogs_->error("错误", "Please Enable SecurityBoot checkbox");
        return;
    }
    std::vector<int> rows;
    std::vector<EfusePort> ports;
    for (int i = 0; i < UART_NUM; ++i) {
        auto& row = *UartItemList[static_cast<std::size_t>(i)];
        if (!row.UartStat) continue;
        rows.push_back(i);
        // The pointer is borrowed: the row still owns its UartImp, which therefore has to outlive
        // the worker's use of it.
        ports.push_back({row.COM(), row.UartImp.get()});
    }
    if (ports.empty()) {
        dialogs_->error("错误", "没有开打任何串口");
        return;
    }
    if (refuseIfBusy(rows)) return;
    // Follows the busy check with no dialog in between, so no other flow can take a port between
    // the answer and the claim.
    claim(rows, PortJob::KeyBurn);
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // worker has to be joined before the new one is stored.
    joinWorker(SecurityBootThread);
    SecurityBootThread = std::thread([this, keyPath, enabled, ports] {
        KeyBurnResult result =
            SecurityBootWriteThread(keyPath, enabled, ports, MessQueue, workerBox());
        // Dialogs belong to the UI thread, so the worker posts its refusal to the queue instead of
        // showing it.
        if (result.refused) MessQueue.post({0, PortEventName::WriteKeyRefused});
    });
}

// Reads the first open row only, within this call and without a worker. The image stays in
// EfuseEntry, which proecessEfuseWrite later hands to its worker.
void GUI::proecessEfuseConfigure() {
    const int first = firstOpenRow();
    if (first < 0) {
        dialogs_->error("错误", "没有开打任何串口");
        return;
    }
    if (refuseIfBusy({first})) return;
    auto& row = *UartItemList[static_cast<std::size_t>(first)];
    try {
        EfuseEntry.readAll(*row.UartImp);
    } catch (const std::exception& e) {
        // No dialog over an image that is only partly read.
        consoleLine(std::string("efuse read failed: ") + e.what());
        dialogs_->error(
            "错误",
            QString("串口 %1 读取Efuse失败: %2").arg(QString::fromStdString(row.COM()), e.what()));
        return;
    }
    createEfuseFrame();
}

void GUI::createEfuseFrame() {
    // The frame can live on the stack because runModal returns only once the dialog has closed.
    EfuseFrame frame(
        window.get(), EfuseEntry, [this](const std::string& title, const std::string& text) {
            dialogs_->error(QString::fromStdString(title), QString::fromStdString(text));
        });
    dialogs_->runModal(frame);
}

void GUI::proecessEfuseWrite() {
    if (!dialogs_->ask(OperatorDialogs::AskKind::Warning, "警告", "Are you sure write to efuse ?"))
        return;
    // Looked up after the question, because the UI loop ran while the box was open and rows may
    // have been opened or closed.
    const int first = firstOpenRow();
    if (first < 0) {
        dialogs_->error("错误", "没有开打任何串口");
        return;
    }
    if (refuseIfBusy({first})) return;
    auto& row = *UartItemList[static_cast<std::size_t>(first)];
    const EfusePort port{row.COM(), row.UartImp.get()};
    claim({first}, PortJob::EfuseWrite);
    joinWorker(EfuseWriteThread);
    // The port is captured by value, since the local variables are gone when the worker runs; the
    // members are reached through this.
    EfuseWriteThread = std::thread([this, port] {
        auto report = EfuseWriteThreadFunc(EfuseEntry, port, MessQueue, workerBox());
        if (!report) MessQueue.post({0, PortEventName::WriteSettingRefused});
    });
}

}  // namespace zn417
