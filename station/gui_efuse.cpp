// The eFuse functions: the SecurityBoot confirmations, the key burning, the image
// read with its settings dialog, and the image write. The irreversible work runs
// on workers; their boxes are shown by the poll.
#include <fmt/format.h>

#include "device/failure_reason.h"

#include "efuse/bound_efuse_write.h"
#include "efuse/efuse_settings.h"
#include "efuse/efuse_write_flow.h"
#include "efuse/key_burning.h"
#include "station/gui.h"
#include "station/operator_texts.h"
#include "store/console.h"

namespace zn417 {

int GUI::processSecurityBootEnable(int set_val) {
    consoleLine("processSecurityBootEnable");
    if (set_val != 1) return 0;
    static const char* const kWarnings[] = {
        "烧写公钥之后就永远不能更换公钥\n请确认",
        "烧写公钥之后会永远开启安全功能，且无法再关闭\n请再次确认",
        "烧写公钥是单向不可逆的操作\n请做最后确认",
    };
    // Any no unticks the box quietly: the caller stores the 0 returned here.
    for (const char* text : kWarnings)
        if (!ask(Box::Icon::Warning, "警告", text)) return 0;
    return 1;
}

void GUI::processSecurityBootButten() {
    const Refresh refresh(*this);
    const std::string keyPath = ToolCfg.ReadCfgByName("SetSecKeyPath");
    const std::string enabled = ToolCfg.ReadCfgByName("SetEnableSecBoot");
    const std::vector<int> rows = openRows();
    // The worker's own refusals, asked first, so that a refused press locks nothing.
    if (const Failure why = keyBurnRefusal(keyPath, enabled, rows.size()); why.failed()) {
        error(operatorReason(why));
        return;
    }
    if (refuseIfBusy(rows)) return;
    std::vector<EfusePort> ports;
    for (int i : rows) ports.push_back({row(i).COM(), row(i).UartImp.get()});
    claim(rows, RowState::KeyBurning);
    joinWorker(SecurityBootThread);
    SecurityBootThread = std::thread([this, keyPath, enabled, ports] {
        KeyBurnResult result =
            SecurityBootWriteThread(keyPath, enabled, ports, MessQueue, workerBox());
        if (result.refused) MessQueue.post({0, PortEventName::WriteKeyRefused});
    });
}

int GUI::efuseRow() {
    const int first = firstOpenRow();
    if (first < 0) {
        tellNoPortOpen();
        return -1;
    }
    return refuseIfBusy({first}) ? -1 : first;
}

void GUI::proecessEfuseConfigure() {
    const Refresh refresh(*this);
    const int first = efuseRow();
    if (first < 0) return;
    auto& r = row(first);
    const Failure why = caughtFailure([&] { EfuseEntry.readChip(*r.UartImp, r.COM()); });
    if (why.failed()) {
        // No dialog over an image that is only partly read.
        consoleLine("efuse read failed: " + why.english());
        error("串口 " + r.COM() + " 读取Efuse失败: " + operatorReason(why));
        return;
    }
    createEfuseFrame();
}

void GUI::createEfuseFrame() {
    const EfuseFrameEntries entries = prepareEfuseFrame(EfuseEntry);  // also clears SWD_KEY
    const auto readFrom = EfuseEntry.source;
    const auto asRead = EfuseEntry.asRead;
    auto answer = view_.editEfuseSettings(
        {entries.mac2Var, entries.mac2Editable, entries.swdVar, entries.swdEditable});
    if (!answer) return;
    // The dialog ran the UI loop: an image read meanwhile is another chip's (or the
    // chip as it is now); what was typed for the chip read before goes into neither.
    if (EfuseEntry.source != readFrom || EfuseEntry.asRead != asRead) {
        const std::string port = EfuseEntry.source ? EfuseEntry.source->port : std::string("?");
        error("Efuse 已重新读取（串口 " + port + "），此前输入的内容未保存");
        return;
    }
    // Only the fields the chip can still take are read: a disabled field holds a
    // note ("... written"), never a value.
    if (!entries.mac2Editable && !entries.swdEditable) {
        error("MAC2 and SWD Key1 are already written: nothing left to write", "Error");
        return;
    }
    const std::string mac2 = entries.mac2Editable ? answer->mac2 : std::string(kMac2Blank);
    const std::string swd = entries.swdEditable ? answer->swdKey : std::string(kSwdBlank);
    // The checks and the storing; a text that is refused leaves its field as read.
    // Each refusal has had its box; what was stored shows when the dialog opens again.
    (void)saveSetting(
        EfuseEntry, mac2, swd,
        [this](const std::string& title, const std::string& text) { error(text, title); });
}

int GUI::efuseSourceRow() const {
    if (!EfuseEntry.source) return -1;
    for (int i = 0; i < UART_NUM; ++i)
        if (row(i).UartStat() && row(i).COM() == EfuseEntry.source->port) return i;
    return -1;
}

void GUI::proecessEfuseWrite() {
    const Refresh refresh(*this);
    // Only the chip the image was read from is written: the open row on its port,
    // whose chip is read again and compared before anything is asked.
    const int at = efuseSourceRow();
    if (at >= 0 && refuseIfBusy({at})) return;
    const BoundWriteCheck check =
        checkBoundEfuseWrite(EfuseEntry, at >= 0 ? row(at).UartImp.get() : nullptr);
    if (!check.plan) {
        consoleLine("efuse write refused");
        error(operatorReason(check.failure));
        return;
    }
    EfuseWritePlan plan = *check.plan;
    if (!ask(Box::Icon::Warning, "警告",
             fmt::format("Are you sure write to efuse ?\n串口: {}\n写入: {}（{} 位，不可撤销）",
                         plan.port.name, plan.what, plan.bitCount())))
        return;
    // The box ran the UI loop: the row may have been closed (or opened again, on a new
    // link) or a job taken the port meanwhile. The worker reads the chip again anyway.
    if (efuseSourceRow() != at) {
        error("串口 " + plan.port.name + " 已关闭，未写入Efuse");
        return;
    }
    if (refuseIfBusy({at})) return;
    plan.port.link = row(at).UartImp.get();
    claim({at}, RowState::EfuseWriting);
    joinWorker(EfuseWriteThread);
    EfuseWriteThread = std::thread([this, plan] {
        const ChipReport report = EfuseWriteThreadFunc(plan, MessQueue, {});
        consoleLine(report.ok() ? "efuse write done"
                                : "efuse write failed: " + report.failure.english());
        workerBox()(report.ok() ? "写入状态" : "错误",
                    efuseWriteResultText(plan, report, operatorReason(report.failure)));
    });
}

}  // namespace zn417
