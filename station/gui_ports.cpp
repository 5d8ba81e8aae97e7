// The rows: choosing and opening a port, the read button, and one operation per
// port (a burn, a read-back or an eFuse flow holds a port until it ends).
#include <algorithm>

#include "device/failure_reason.h"
#include "device/port_list.h"
#include "station/gui.h"
#include "station/operator_texts.h"
#include "station/remembered_socket.h"
#include "store/console.h"
#include "store/decimal_text.h"

namespace zn417 {

void GUI::processPortChoice(int i, const std::string& name) {
    const Refresh refresh(*this);  // a refused choice shows the row's port again
    if (!controls().rows.at(static_cast<std::size_t>(i)).portList.enabled) {
        consoleLine(row(i).rowName() + " keeps " + row(i).COM() + " while it is open or busy");
        return;
    }
    // The operator's choice is the row's port now; the socket it opens at is remembered
    // at the open.
    if (name != row(i).COM() && !ToolCfg.ReadCfgByName(portLocationKey(i)).empty())
        ToolCfg.SetCfgByName(portLocationKey(i), "");
    row(i).chooseCOM(name);
    ToolCfg.SetCfgByName(portSettingKey(i), name);
}

void GUI::chooseRememberedPorts() {
    const std::vector<std::string> listed = listPorts();
    std::vector<PortInfo> ports;
    if (std::string why = failureReason([&] { ports = listPortInfos(); }); !why.empty())
        consoleLine("cannot list the serial ports: " + why);
    auto chosen = [this](const std::string& name) {
        return std::any_of(UartItemList.begin(), UartItemList.end(),
                           [&](const auto& r) { return r->COM() == name; });
    };
    for (auto& r : UartItemList) {
        if (!r->COM().empty()) continue;  // a device named on the command line
        std::string name = ToolCfg.ReadCfgByName(portSettingKey(r->UartID));
        // Names move between boots; the row follows the socket it was opened at.
        const std::string location = ToolCfg.ReadCfgByName(portLocationKey(r->UartID));
        const SocketFollow follow = followSocket(name, location, ports);
        if (follow.kind == SocketFollow::Kind::Empty) {
            consoleLine(emptySocketLine(r->rowName(), location, name, follow.where));
            continue;
        }
        if (follow.kind == SocketFollow::Kind::Moved) {
            consoleLine(movedLine(r->rowName(), location, name, follow.name));
            name = follow.name;
            ToolCfg.SetCfgByName(portSettingKey(r->UartID), name);
            r->showNote(RowStatus::Tone::Note, movedNote(location, name));
        }
        if (name.empty() || chosen(name)) continue;
        // A port that is gone (an adapter unplugged overnight) is not chosen; its key
        // stays, so the row takes it again once it is back.
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
            consoleLine(r->rowName() + ": remembered port " + name + " is not listed");
            continue;
        }
        r->chooseCOM(name);
    }
}

void GUI::proecessReadBackFlash(int i) {
    const Refresh refresh(*this);
    UART_BURN_CFG& r = row(i);
    if (!r.UartStat()) {
        error("没有开打串口");
        return;
    }
    const std::string sizeText = ToolCfg.ReadCfgByName("BinFileSize");
    const auto size = parseDecimal(sizeText);
    if (!size || *size <= 0) {
        consoleLine("BinFileSize is not a usable size: '" + sizeText + "'");
        error("BinFileSize " + sizeText + " 无效");
        return;
    }
    consoleLine("readback file size = " + std::to_string(*size));
    consoleLine(" proecessReadBackFlash");
    if (refuseIfBusy({i})) return;
    auto path = view_.chooseSaveFile({"BIN (*.bin)"});
    if (!path) {
        consoleLine(" Cancel saving file name");
        return;
    }
    // The chooser ran the UI loop: a burn may have started on the port meanwhile.
    if (refuseIfBusy({i})) return;
    consoleLine(" save " + *path);
    claim({i}, RowState::ReadClaimed);
    if (!r.UartImp->StartReadFlashData(*path, static_cast<std::size_t>(*size))) {
        r.endHold();
        showControls();
        error("串口 " + r.COM() + " 读取Flash失败: " + operatorReason(r.UartImp->JobFailure()));
    }
}

int GUI::firstOpenRow() const {
    for (int i = 0; i < UART_NUM; ++i)
        if (row(i).UartStat()) return i;
    return -1;
}

std::vector<int> GUI::openRows() const {
    std::vector<int> open;
    for (int i = 0; i < UART_NUM; ++i)
        if (row(i).UartStat()) open.push_back(i);
    return open;
}

bool GUI::anyJobRuns() const {
    return std::any_of(UartItemList.begin(), UartItemList.end(), [](const auto& r) {
        return r->UartImp && r->UartImp->GetUartThreadStatus();
    });
}

std::string GUI::busyWith(int i) const {
    const auto& r = row(i);
    switch (r.state()) {
        case RowState::ReadClaimed:
        case RowState::Reading:
            return "读取Flash";
        case RowState::KeyBurning:
            return "写入公钥";
        case RowState::EfuseWriting:
            return "写入Efuse";
        case RowState::Burning:
        case RowState::AdapterGone:
            if (continuous_[static_cast<std::size_t>(i)]) return "连续烧录";
            if (r.state() == RowState::Burning) return "烧录";
            break;
        case RowState::Closed:
        case RowState::Ready:
            break;
    }
    // A job whose stop did not end it goes on after its row was closed.
    if (r.UartImp && r.UartImp->GetUartThreadStatus()) return "烧录";
    return {};
}

bool GUI::refuseIfBusy(const std::vector<int>& rows) {
    for (int i : rows) {
        const std::string what = busyWith(i);
        if (what.empty()) continue;
        const auto& r = row(i);
        consoleLine(r.rowName() + " (" + r.COM() + ") is busy: " + what);
        error("串口 " + r.COM() + " 正在" + what + "，请等它结束");
        return true;
    }
    return false;
}

void GUI::claim(const std::vector<int>& rows, RowState hold) {
    for (int i : rows) row(i).moveTo(hold);
    showControls();
}

void GUI::release(RowState hold) {
    for (auto& r : UartItemList)
        if (r->state() == hold) r->endHold();
}

}  // namespace zn417
