/*
 * Builds the tool's window and steers its eight port rows from the UI thread. Worker jobs post
 * events into MessQueue; a timer-driven pass takes them out and turns them into row display,
 * counters, records and button states. portJob_ holds which operation occupies which row: claim
 * sets it, the end events clear it, and applyLocks derives from it and from running burns what
 * must stay disabled. Error boxes raised on workers take a second path, guarded by boxLock_. On
 * destruction the workers are joined before the rows and the window go.
 */
#include "ui/gui.h"

#include <fmt/format.h>
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "store/console.h"
#include "store/logging.h"
#include "store/utf8_path.h"
#include "ui/main_window.h"
#include "ui/qt_operator_dialogs.h"

namespace zn417 {

GUI::GUI(GuiOptions options) : options_(std::move(options)) {
    // EfuseEntry, ToolCfg and ToolRecord are built in this order by their
    // declarations: the empty eFuse image, the settings (created when missing)
    // and the record's totals. The queue starts empty.
    window = std::make_unique<MainWindow>();
    if (options_.dialogs != nullptr) {
        dialogs_ = options_.dialogs;
    } else {
        // ownDialogs_ is filled only here, so a dialogs object passed in by the caller is never
        // deleted and has to outlive this one. dialogs_ must be set before crate_uart_frame, which
        // dereferences it for each row.
        ownDialogs_ = std::make_unique<QtOperatorDialogs>(window.get());
        dialogs_ = ownDialogs_.get();
    }
    if (QFileInfo::exists("tool.ico")) window->setWindowIcon(QIcon("tool.ico"));
    window->setWindowTitle(QString("ZN417 Download Tool ") + TOO_VERSION);

    frames_ = new QVBoxLayout(window.get());
    frames_->setContentsMargins(5, 5, 5, 5);
    frames_->setSpacing(4);
    // Not resizable: the window takes exactly the size of its content.
    frames_->setSizeConstraint(QLayout::SetFixedSize);

    SetLoggingLevel(ToolCfg);
    create_configure_frame();
    create_burn_frame();
    crate_uart_frame();
    create_statistics_frame();
    processBurnAllCb();

    window->onClose = [this] { CloseWindowsHdl(); };
    pollTimer_ = new QTimer(window.get());
    // Single-shot, because each pass arms the next one itself; the direct call below starts that
    // chain.
    pollTimer_->setSingleShot(true);
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { processThreadMsg(); });
    processThreadMsg();
    tellBrokenSettings();
}

void GUI::tellBrokenSettings() {
    const std::string problem = ToolCfg.loadProblem();
    if (problem.empty()) return;
    const std::string kept = ToolCfg.keptCopy().string();
    QString text =
        QString("设置文件 %1 已损坏，无法使用:\n%2\n")
            .arg(QString::fromStdString(ToolCfg.path().string()), QString::fromStdString(problem));
    text += kept.empty() ? QString("旧文件未能保留。")
                         : QString("旧文件已保存为 %1。").arg(QString::fromStdString(kept));
    text += "\n现使用默认设置。";
    dialogs_->error("错误", text);
}

GUI::~GUI() {
    if (pollTimer_ != nullptr) pollTimer_->stop();
    // The eFuse workers use the rows' links; the links join their own jobs. The
    // window and its widgets go afterwards, the queue and the settings last.
    joinWorker(SecurityBootThread);
    joinWorker(EfuseWriteThread);
    // Cleared by hand while the window still exists: window is declared after UartItemList, so the
    // automatic member order would destroy the widgets first and leave the rows with dangling
    // pointers to them.
    UartItemList.clear();
}

void GUI::joinWorker(std::thread& worker) {
    // A thread that was never started is not joinable, and join() on it would throw; one left
    // unjoined would end the program when its std::thread is destroyed.
    if (worker.joinable()) worker.join();
}

int GUI::run() {
    window->show();
    return QApplication::exec();
}

QGroupBox* GUI::addFrame(const QString& title, int innerSpace) {
    auto* frame = new QGroupBox(title, window.get());
    // Passing the frame to the constructor installs the grid as its layout. crate_uart_frame
    // relies on this when it casts frame->layout() back to QGridLayout.
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(5, innerSpace, 5, innerSpace);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    // Appended at the end, so the frames stand from top to bottom in the order in which they are
    // created.
    frames_->addWidget(frame);
    return frame;
}

void GUI::crate_uart_frame() {
    auto* frame = addFrame("烧录区域", 10);
    auto* grid = static_cast<QGridLayout*>(frame->layout());
    grid->setColumnStretch(5, 1);
    for (int i = 0; i < UART_NUM; ++i) {
        // The position in this list is the port number that processUartBurnEvent looks up, so rows
        // must be added in index order and never be reordered.
        UartItemList.push_back(std::make_unique<UART_BURN_CFG>(
            *grid, i, ToolCfg, MessQueue, *dialogs_, [this] { return listPorts(); }));
        UART_BURN_CFG* row = UartItemList.back().get();
        // The raw pointer stays valid while the list grows: the vector moves its unique_ptrs, not
        // the rows they own.
        row->onReadBack = [this, row] { proecessReadBackFlash(*row); };
        // Fewer preselected devices than rows leave the remaining rows as they are; entries beyond
        // the eighth are ignored.
        if (static_cast<std::size_t>(i) < options_.preselectedPorts.size())
            row->comboCOM->setCurrentText(
                QString::fromStdString(options_.preselectedPorts[static_cast<std::size_t>(i)]));
    }
}

std::vector<std::string> GUI::listPorts() const {
    std::vector<std::string> names;
    try {
        names = SerialPort::listPorts();
    } catch (const std::exception& e) {
        consoleLine(std::string("cannot list the serial ports: ") + e.what());
    }
    // A device named on the command line is listed only while it exists: one that
    // vanished (an adapter pulled out, a chip stopped) drops out at the next popup.
    for (const auto& extra : options_.extraPorts) {
        std::error_code ec;
        // With the error code overload a path that cannot be examined counts as absent instead of
        // throwing out of the port listing.
        if (std::filesystem::exists(utf8Path(extra), ec)) names.push_back(extra);
    }
    // unique() drops only neighbouring duplicates, so the sort has to come first; a device that is
    // both a system port and an extra one is then listed once. The order is by text: "COM10" comes
    // before "COM2".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void GUI::processThreadMsg() {
    if (closed_) return;
    // Re-armed first: nothing later in this pass can stop the polling.
    pollTimer_->start(kPollMs);
    // A modal box of an event's steps runs the UI loop; the next pass waits until
    // those steps are done, so the events stay in order.
    if (dispatching_) return;
    dispatching_ = true;
    // Runs before the queue is drained, so an error box already raised by a worker appears ahead
    // of the effects of the events still waiting.
    showWorkerBoxes();
    while (auto event = MessQueue.tryTake()) {
        consoleLine(fmt::format("[{}, '{}', {}]", event->port, event->name, event->value));
        try {
            processUartBurnEvent(*event);
        } catch (const std::exception& e) {
            // The rest of this event is skipped; later events wait for the next tick.
            consoleLine(std::string("event failed: ") + e.what());
            break;
        }
        // The window can be closed while a box opened by this event runs the UI loop. Stopping the
        // timer cannot end a pass already under way, so the loop checks the flag itself.
        if (closed_) break;
    }
    dispatching_ = false;
}

void GUI::processUartBurnEvent(const PortEvent& event) {
    const auto name = portEventNameOf(event.name);
    if (!name) {
        consoleLine("event with a name no worker posts: " + event.name);
        return;
    }
    // The port indexes both UartItemList and portJob_ below, so only 0 to 7 may pass this point.
    if (event.port < 0 || event.port >= UART_NUM) {
        consoleLine("event for a port that does not exist: " + std::to_string(event.port));
        return;
    }
    UART_BURN_CFG& row = *UartItemList[static_cast<std::size_t>(event.port)];
    auto everyRow = [this](bool enable) {
        for (auto& r : UartItemList) r->EnableReadFlashButton(enable);
    };

    switch (*name) {
        case PortEventName::BurnFail: {
            QString why =
                row.UartImp ? QString::fromStdString(row.UartImp->JobFailText()) : QString();
            if (why.isEmpty()) why = "Burn Fail";
            // The lost-port text is added only if the reason does not contain it yet. With no text
            // from the job and a lost port "X lost", the row shows "Burn Fail; X lost".
            if (!row.portLost().isEmpty() && !why.contains(row.portLost()))
                why += "; " + row.portLost();
            row.showReason(why);
            // The result is written before any box can open. The counter rises even when writing
            // fails, so the two totals may differ, which is what the box reports.
            const bool recorded = ToolRecord.AddOneRecord(false);
            ++BurnFailCnt;
            showCounters();
            if (!recorded) tellNotRecorded(row, false);
            traceResult(row, false);
            break;
        }
        case PortEventName::BurnSuccess: {
            const bool recorded = ToolRecord.AddOneRecord(true);
            ++BurnSuccessCnt;
            showCounters();
            row.setDownloadPBFinish();
            if (!recorded) tellNotRecorded(row, true);
            traceResult(row, true);
            break;
        }
        case PortEventName::ThreadExit: {
            // An exit event ends the run only when no open row has a job running, so one finished
            // port does not stop the others. The UartDownStarted test keeps a late exit from
            // stopping a run that is no longer on.
            bool stillBurning = std::any_of(UartItemList.begin(), UartItemList.end(), [](auto& r) {
                return r->UartStat && r->UartImp && r->UartImp->GetUartThreadStatus();
            });
            // The wind-up is the stop branch itself: no start check can hold it up.
            if (!stillBurning && UartDownStarted) stopBurn();
            applyLocks();  // a job that outlived the stop's wait gives the controls back now
            break;
        }
        case PortEventName::ProcessBarError:
            row.setDownloadPBError(event.value);
            break;
        case PortEventName::ProcessBarVal:
            row.setDownloadPB(event.value);
            break;
        case PortEventName::ProcessBarReset:
            row.resetsetDownloadPB();
            break;
        case PortEventName::ReadFlashStart:
            EnableDownloadButton(false);
            row.UpdateReadFlashButton(false);
            everyRow(false);
            EnableSecurityBootButton(false);
            break;
        case PortEventName::ReadFlashSuccess:
            // The row's hold must be cleared before applyLocks, or this finished job would lock
            // the buttons again. The calls in between enable everything, and applyLocks then takes
            // back what another job still needs: if row 2 holds EfuseWrite when row 1 ends its
            // read, the download and read buttons end up disabled.
            portJob_[static_cast<std::size_t>(event.port)] = PortJob::None;
            row.UpdateReadFlashButton(true);
            everyRow(true);
            EnableDownloadButton(true);
            EnableSecurityBootButton(true);
            applyLocks();
            break;
        case PortEventName::ReadFlashFail: {
            // Gives back everything that "Read Flash Start" took, then says what came.
            portJob_[static_cast<std::size_t>(event.port)] = PortJob::None;
            row.ReadBackText = "读取Flash";
            row.ReadBackButton->setText(row.ReadBackText);
            everyRow(true);
            EnableDownloadButton(true);
            EnableSecurityBootButton(true);
            applyLocks();
            const std::string why = row.UartImp ? row.UartImp->JobFailText() : std::string();
            dialogs_->error(
                "错误", QString("串口 %1 读取Flash失败: %2")
                            .arg(QString::fromStdString(row.COM()), QString::fromStdString(why)));
            break;
        }
        case PortEventName::WriteKeyStart:
            UpdateSecurityBootButton(false);
            everyRow(false);
            EnableDownloadButton(false);
            break;
        case PortEventName::WriteKeyEnd:
            // Frees each row held for the key burn, not just the row that posted the event, since
            // one job can be claimed for several rows.
            release(PortJob::KeyBurn);
            UpdateSecurityBootButton(true);
            everyRow(true);
            EnableDownloadButton(true);
            applyLocks();
            break;
        case PortEventName::WriteSettingStart:
            UpdateEfuseWriteButton(false);
            everyRow(false);
            EnableDownloadButton(false);
            break;
        case PortEventName::WriteSettingEnd:
            release(PortJob::EfuseWrite);
            UpdateEfuseWriteButton(true);
            everyRow(true);
            EnableDownloadButton(true);
            applyLocks();
            break;
        case PortEventName::WriteKeyRefused:
            release(PortJob::KeyBurn);
            applyLocks();
            break;
        case PortEventName::WriteSettingRefused:
            release(PortJob::EfuseWrite);
            applyLocks();
            break;
    }
}

void GUI::tellNotRecorded(const UART_BURN_CFG& row, bool success) {
    // The counter shows the result; the operator must know that record.txt does not.
    dialogs_->error("错误", QString("串口 %1 的%2结果未能记入 %3")
                                .arg(QString::fromStdString(row.COM()), success ? "成功" : "失败",
                                     QString::fromStdString(ToolRecord.record_file.string())));
}

// Gives the lowest index whose port is open, or -1 when none is; callers must test for -1 before
// using it as an index.
int GUI::firstOpenRow() const {
    for (int i = 0; i < UART_NUM; ++i)
        if (UartItemList[static_cast<std::size_t>(i)]->UartStat) return i;
    return -1;
}

QString GUI::busyWith(int i) const {
    // A held operation is named first, and the burn thread is looked at only when nothing is held.
    // The result goes straight into the text of refuseIfBusy, where an empty string means that the
    // row is free.
    switch (portJob_[static_cast<std::size_t>(i)]) {
        case PortJob::ReadBack:
            return "读取Flash";
        case PortJob::KeyBurn:
            return "写入公钥";
        case PortJob::EfuseWrite:
            return "写入Efuse";
        case PortJob::None:
            break;
    }
    const auto& row = *UartItemList[static_cast<std::size_t>(i)];
    if (row.UartImp && row.UartImp->GetUartThreadStatus()) return "烧录";
    return {};
}

// Stops at the first busy row, so the operator gets one box even if several are occupied. It
// changes no state.
bool GUI::refuseIfBusy(const std::vector<int>& rows) {
    for (int i : rows) {
        const QString what = busyWith(i);
        if (what.isEmpty()) continue;
        const auto& row = *UartItemList[static_cast<std::size_t>(i)];
        consoleLine(row.rowName().toStdString() + " (" + row.COM() +
                    ") is busy: " + what.toStdString());
        dialogs_->error(
            "错误",
            QString("串口 %1 正在%2，请等它结束").arg(QString::fromStdString(row.COM()), what));
        return true;
    }
    return false;
}

void GUI::claim(const std::vector<int>& rows, PortJob job) {
    // Overwrites whatever the rows held before, so refuseIfBusy has to be asked first.
    for (int i : rows) portJob_[static_cast<std::size_t>(i)] = job;
    applyLocks();
}

void GUI::release(PortJob job) {
    for (auto& held : portJob_)
        if (held == job) held = PortJob::None;
}

void GUI::applyLocks() {
    // A burn works on the plan taken at its start: while any burn job runs, nothing
    // that goes into that plan can be changed.
    const bool burning =
        UartDownStarted || std::any_of(UartItemList.begin(), UartItemList.end(), [](const auto& r) {
            // The flag alone is not enough: a job can still be running after UartDownStarted has
            // gone false, and it still works on its plan.
            return r->UartImp && r->UartImp->GetUartThreadStatus();
        });
    for (auto* mode : BurnModeGroup->buttons()) mode->setEnabled(!burning);
    // These boxes open only when no burn runs and radioValue is 0; at its initial value 1 they
    // stay disabled even when idle.
    for (auto* box : {BurnRF.get(), BurnMacAddr.get(), BurnRaw.get()})
        box->CheckoutButtonSetStatus(!burning && radioValue == 0);
    ImageOpenButton->setEnabled(!burning);
    SecurityKeyOpenButton->setEnabled(!burning);
    BaudrateList->setEnabled(!burning);

    bool rowsLocked = false, securityBootLocked = false, efuseWriteLocked = false;
    for (PortJob job : portJob_) {
        if (job == PortJob::None) continue;
        rowsLocked = true;
        // The locks add up over all rows. ReadBack or KeyBurn on a row locks the security boot
        // button, EfuseWrite locks the eFuse write button, and either kind also locks download and
        // the read buttons.
        securityBootLocked |= job != PortJob::EfuseWrite;
        efuseWriteLocked |= job == PortJob::EfuseWrite;
    }
    if (!rowsLocked) return;  // nothing held: the event table has set every state
    EnableDownloadButton(false);
    for (auto& r : UartItemList) r->EnableReadFlashButton(false);
    if (securityBootLocked) EnableSecurityBootButton(false);
    if (efuseWriteLocked) EnableWriteEfuseButton(false);
}

// The returned function runs on the worker's thread and only appends to the list, touching no
// widget. It captures this object, so a worker holding it must be joined before the object goes.
ErrorBox GUI::workerBox() {
    return [this](const std::string& title, const std::string& text) {
        std::lock_guard guard(boxLock_);
        workerBoxes_.emplace_back(title, text);
    };
}

void GUI::showWorkerBoxes() {
    std::vector<std::pair<std::string, std::string>> boxes;
    {
        // The list is swapped out under the lock and shown after it is released. Holding the lock
        // during a modal box would block any worker that raises an error until the operator
        // answers.
        std::lock_guard guard(boxLock_);
        boxes.swap(workerBoxes_);
    }
    for (const auto& [title, text] : boxes) {
        dialogs_->error(QString::fromStdString(title), QString::fromStdString(text));
    }
}

void GUI::CloseWindowsHdl() {
    // A repeated close does nothing, so the settings are not saved a second time.
    if (closed_) return;
    consoleLine("close windows");
    ToolCfg.SaveAllCfg();
    // Events posted from now on are never handled; jobs still running are
    // joined when the window object goes away.
    closed_ = true;
    pollTimer_->stop();
}

}  // namespace zn417
