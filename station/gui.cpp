#include "station/gui.h"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

#include "device/failure_reason.h"
#include "device/port_list.h"
#include "station/operator_texts.h"
#include "store/console.h"
#include "store/decimal_text.h"
#include "store/logging.h"
#include "store/utf8_path.h"

namespace zn417 {

GUI::GUI(StationView& view, GuiOptions options)
    : SecurityBootEnable(controlSpec(ControlId::SecurityBoot).settingKey, ToolCfg, 0,
                         [this](int set_val) { return processSecurityBootEnable(set_val); }),
      BurnRF(controlSpec(ControlId::KeepRf).settingKey, ToolCfg),
      BurnMacAddr(controlSpec(ControlId::KeepMac).settingKey, ToolCfg),
      BurnRaw(controlSpec(ControlId::KeepRaw).settingKey, ToolCfg),
      ContinueBurn(controlSpec(ControlId::ContinueBurn).settingKey, ToolCfg),
      view_(view),
      options_(std::move(options)) {
    // EfuseEntry, ToolCfg and ToolRecord are built in this order by their
    // declarations: the empty eFuse image, the settings (created when missing)
    // and the record's totals. The queue starts empty.
    SetLoggingLevel(ToolCfg);
    radioValue = parseDecimal(ToolCfg.ReadCfgByName("SetBurnAll")) == 0 ? 0 : 1;
    consoleLine("SetBurnAll = " + std::to_string(radioValue));
    ToolCfg.SetCfgByName("SetBurnAll", radioValue);
    for (int i = 0; i < UART_NUM; ++i) {
        UartItemList.push_back(std::make_unique<UART_BURN_CFG>(
            i, ToolCfg, MessQueue, view_, [this](const std::string& text) { error(text); }));
        if (static_cast<std::size_t>(i) < options_.preselectedPorts.size())
            UartItemList.back()->chooseCOM(options_.preselectedPorts[static_cast<std::size_t>(i)]);
    }
    chooseRememberedPorts();
    savedSettings_ = ToolCfg.Cfg();
    auto [successes, failures] = ToolRecord.ReadRecord();
    BurnSuccessCnt = successes;
    BurnFailCnt = failures;
    showCounters();
    for (auto& row : UartItemList) row->resetsetDownloadPB();
    showControls();
    processThreadMsg();
    tellBrokenSettings();
    // Opened at once: results an earlier run left in the outbox go on their way, and
    // the operator sees the database's state before the first burn.
    if (const Failure why = openDatabase(); why.failed())
        error("数据库无法使用:\n" + why.english());
    showDatabaseState();
}

GUI::~GUI() {
    // The eFuse workers use the rows' links; the links join their own jobs. The
    // queue and the settings go last.
    joinWorker(SecurityBootThread);
    joinWorker(EfuseWriteThread);
    for (auto& port : continuous_) port.reset();  // each stops and joins
    UartItemList.clear();
}

void GUI::joinWorker(std::thread& worker) {
    if (worker.joinable()) worker.join();
}

void GUI::tellBrokenSettings() {
    const std::string problem = ToolCfg.loadProblem();
    if (problem.empty()) return;
    const std::string kept = ToolCfg.keptCopy().string();
    std::string text =
        "设置文件 " + ToolCfg.path().string() + " 已损坏，无法使用:\n" + problem + "\n";
    text += kept.empty() ? std::string("旧文件未能保留。") : "旧文件已保存为 " + kept + "。";
    text += "\n现使用默认设置。";
    error(text);
}

void GUI::error(const std::string& text, const std::string& title) {
    view_.showBox({Box::Icon::Error, title, text, Box::Buttons::Ok});
}

void GUI::inform(const std::string& title, const std::string& text) {
    view_.showBox({Box::Icon::Information, title, text, Box::Buttons::Ok});
}

bool GUI::ask(Box::Icon icon, const std::string& title, const std::string& text) {
    return view_.showBox({icon, title, text, Box::Buttons::YesNo});
}

void GUI::tellNoPortOpen() {
    error(kNoPortOpenText);
}

void GUI::showCounters() {
    view_.showCounters(BurnSuccessCnt, BurnFailCnt);
}

void GUI::showControls() {
    view_.showControls(controls());
}

std::vector<std::string> GUI::listPorts() const {
    std::vector<std::string> names;
    for (auto& entry : portEntries()) names.push_back(std::move(entry.name));
    return names;
}

std::vector<PortEntry> GUI::portEntries() const {
    std::vector<PortInfo> ports;
    if (std::string why = failureReason([&ports] { ports = listPortInfos(); }); !why.empty())
        consoleLine("cannot list the serial ports: " + why);
    std::vector<PortEntry> entries;
    for (const auto& port : ports) entries.push_back({port.name, portEntryText(port)});
    // A device named on the command line is listed only while it exists: one that
    // vanished (an adapter pulled out, a chip stopped) drops out at the next popup.
    for (const auto& extra : options_.extraPorts) {
        if (namesSocket(extra)) {
            // a socket named on the command line, while an adapter sits there
            std::string device;
            if (failureReason([&] { device = deviceAt(extra, ports); }).empty())
                entries.push_back({extra, extra + " · " + portEntryText(*findPort(ports, device))});
            continue;
        }
        std::error_code ec;
        if (std::filesystem::exists(utf8Path(extra), ec) && !findPort(ports, extra))
            entries.push_back({extra, extra});
    }
    std::sort(entries.begin(), entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.name == b.name; }),
        entries.end());
    return entries;
}

void GUI::processThreadMsg() {
    if (closed_) return;
    // A modal box of an event's steps runs the UI loop; the next pass waits until
    // those steps are done, so the events stay in order.
    if (dispatching_) return;
    dispatching_ = true;
    showWorkerBoxes();
    showReadProgress();
    showDatabaseState();
    watchAdapters();
    while (auto event = MessQueue.tryTake()) {
        consoleLine(
            fmt::format("[{}, '{}', {}]", event->port, portEventText(event->name), event->value));
        try {
            processUartBurnEvent(*event);
        } catch (const std::exception& e) {
            // The rest of this event is skipped; later events wait for the next tick.
            consoleLine(std::string("event failed: ") + e.what());
            break;
        }
        if (closed_) break;
    }
    dispatching_ = false;
}

void GUI::watchAdapters() {
    for (int i = 0; i < UART_NUM; ++i) {
        if (continuous_[static_cast<std::size_t>(i)]) continue;  // it looks by itself
        row(i).lookForAdapter();
    }
    // An open row with nothing on it whose adapter is pulled shows it before the next start.
    const auto now = std::chrono::steady_clock::now();
    if (now < nextIdleAdapterLook_) return;
    nextIdleAdapterLook_ = now + AdapterWatch::kScanInterval;
    for (auto& r : UartItemList) {
        if (r->state() != RowState::Ready) continue;
        if (r->UartImp && r->UartImp->GetUartThreadStatus()) continue;
        if (r->UartSer.deviceGone()) r->adapterLeft(/*watch=*/true);
    }
}

void GUI::showReadProgress() {
    // The read-back posts no progress of its own: the poll shows how far its dump is.
    for (auto& r : UartItemList)
        if (r->state() == RowState::Reading && r->UartImp)
            r->setDownloadPB(r->UartImp->readJob().percent());
}

void GUI::processUartBurnEvent(const PortEvent& event) {
    if (event.port < 0 || event.port >= UART_NUM) {
        consoleLine("event for a port that does not exist: " + std::to_string(event.port));
        return;
    }
    const Refresh refresh(*this);
    UART_BURN_CFG& row = *UartItemList[static_cast<std::size_t>(event.port)];
    // One handler per name; with warnings as errors, a name without its case does not compile.
    switch (event.name) {
        case PortEventName::ProcessBarReset:
            return row.resetsetDownloadPB();
        case PortEventName::ProcessBarVal:
            return row.setDownloadPB(event.value);
        case PortEventName::ProcessBarError:
            return row.setDownloadPBError(event.value);
        case PortEventName::BurnSuccess:
            return eventBurnSuccess(row);
        case PortEventName::BurnFail:
            return eventBurnFail(row);
        case PortEventName::ThreadExit:
            return eventThreadExit(row);
        case PortEventName::ReadFlashStart:
            return eventReadFlashStart(row);
        case PortEventName::ReadFlashSuccess:
            return eventReadFlashEnd(row, true);
        case PortEventName::ReadFlashFail:
            return eventReadFlashEnd(row, false);
        case PortEventName::WriteKeyStart:
            keyBurnRuns_ = true;
            return;
        case PortEventName::WriteKeyEnd:
            return eventWriteKeyEnd();
        case PortEventName::WriteSettingStart:
            efuseWriteRuns_ = true;
            return;
        case PortEventName::WriteSettingEnd:
            return eventWriteSettingEnd();
        case PortEventName::WriteKeyRefused:
            return release(RowState::KeyBurning);
        case PortEventName::WriteSettingRefused:
            return release(RowState::EfuseWriting);
        case PortEventName::WaitChip:
            return eventWaitChip(row);
        case PortEventName::SwapChip:
            return eventSwapChip(row);
        case PortEventName::ContinuousExit:
            return eventContinuousExit(row);
        case PortEventName::AdapterGone:
            return eventAdapterGone(row);
        case PortEventName::AdapterBack:
            return eventAdapterBack(row);
    }
}

void GUI::eventReadFlashStart(UART_BURN_CFG& row) {
    row.moveTo(RowState::Reading);
    row.clearReason();
    row.resetsetDownloadPB();
}

void GUI::eventReadFlashEnd(UART_BURN_CFG& row, bool success) {
    row.endHold();
    showControls();  // everything the read took is given back before its box
    if (success) {
        row.setDownloadPBFinish();
        inform("读取状态", "读取完毕");
        return;
    }
    const Failure why = row.UartImp ? row.UartImp->JobFailure() : Failure();
    row.showReason(why);
    error("串口 " + row.COM() + " 读取Flash失败: " + operatorReason(why));
}

void GUI::eventWriteKeyEnd() {
    release(RowState::KeyBurning);
    keyBurnRuns_ = false;
    inform("写入状态", "写入完毕");
}

void GUI::eventWriteSettingEnd() {
    release(RowState::EfuseWriting);
    efuseWriteRuns_ = false;
}

StationControls GUI::controls() const {
    StationControls c;
    c.imagePath = ToolCfg.ReadCfgByName("SetFWPath");
    c.keyPath = ToolCfg.ReadCfgByName("SetSecKeyPath");
    c.baudRate = ToolCfg.ReadCfgByName("SetBaudrate");
    c.baudRates = {"9600", "115200", "921600", "1500000"};
    // A rate written into the file by hand is shown (and used) unchanged.
    if (std::find(c.baudRates.begin(), c.baudRates.end(), c.baudRate) == c.baudRates.end())
        c.baudRates.insert(c.baudRates.begin(), c.baudRate);
    c.burnMode = radioValue;

    // A burn works on the plan taken at its start: while any burn job runs, nothing
    // that goes into that plan can be changed.
    const bool burning = UartDownStarted || anyJobRuns();
    c.imageOpen.enabled = c.keyOpen.enabled = c.baudList.enabled = !burning;
    c.burnModeRadios.enabled = !burning;
    const bool keepUsable = !burning && radioValue == 0;  // the full burn keeps areas
    c.keepRf = {BurnRF.checked(), keepUsable};
    c.keepMac = {BurnMacAddr.checked(), keepUsable};
    c.keepRaw = {BurnRaw.checked(), keepUsable};
    c.securityBoot = {SecurityBootEnable.checked(), true};
    c.continueBurn = {ContinueBurn.checked(), !burning};

    // A read-back or an eFuse flow holds its ports from its press to its end event:
    // nothing else may start on them meanwhile.
    bool held = keyBurnRuns_ || efuseWriteRuns_;
    bool securityBootHeld = keyBurnRuns_;
    bool efuseWriteHeld = efuseWriteRuns_;
    for (const auto& r : UartItemList) {
        if (!isHold(r->state())) continue;
        held = true;
        securityBootHeld |= r->state() != RowState::EfuseWriting;
        efuseWriteHeld |= r->state() == RowState::EfuseWriting;
    }
    c.securityBootButton = {!securityBootHeld, keyBurnRuns_ ? "加密中..." : "安全加密..."};
    c.efuseConf = {true, "EfuseConf"};
    c.efuseWrite = {!efuseWriteHeld, efuseWriteRuns_ ? "写入中..." : "写入Efuse"};
    c.startButton = {!held && !stopping_, stopping_         ? "正在停止..."
                                          : UartDownStarted ? "停止烧录"
                                                            : "开始烧录"};
    c.clearButton = {true, "清除记录"};
    for (int i = 0; i < UART_NUM; ++i) {
        const auto& r = row(i);
        auto& rc = c.rows[static_cast<std::size_t>(i)];
        rc.port = r.COM();
        const bool rowHeld = held || continuous_[static_cast<std::size_t>(i)] != nullptr;
        const bool away = r.state() == RowState::AdapterGone;
        rc.openButton = {!rowHeld, r.UartStat() || away ? "关闭" : "打开"};
        rc.readButton = {!rowHeld, r.state() == RowState::Reading ? "读取中..." : "读取Flash"};
        // The row works on the port it opened: another name in the list would show
        // one port while jobs burn the other.
        rc.portList = {!r.UartStat() && !away && busyWith(i).empty(), {}};
    }
    return c;
}

ErrorBox GUI::workerBox() {
    return [this](const std::string& title, const std::string& text) {
        std::lock_guard guard(boxLock_);
        workerBoxes_.emplace_back(title, text);
    };
}

void GUI::showWorkerBoxes() {
    std::vector<std::pair<std::string, std::string>> boxes;
    {
        std::lock_guard guard(boxLock_);
        boxes.swap(workerBoxes_);
    }
    // A worker's completion notice ("写入状态") informs; every other box is an error.
    for (const auto& [title, text] : boxes) {
        if (title == "写入状态")
            inform(title, text);
        else
            error(text, title);
    }
}

void GUI::saveChangedSettings() {
    IniDocument now = ToolCfg.Cfg();
    // A file that could not take these settings is tried again at the next change,
    // not at every event, and the operator is told once.
    if (now == savedSettings_ || now == unsavedSettings_) return;
    if (ToolCfg.SaveAllCfg()) {
        savedSettings_ = std::move(now);
        unsavedSettings_ = {};
        return;
    }
    unsavedSettings_ = std::move(now);
    error("设置未能写入 " + ToolCfg.path().string() + "，下次更改设置和关闭窗口时会再试。");
}

}  // namespace zn417
