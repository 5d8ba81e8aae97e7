/*
 * Runs one port row: its widgets, its serial port and the link that carries jobs to the chip. A
 * click on the open button leads to openPort, which parses the configured rate, ends any earlier
 * link, opens the port, builds a new link and synchronises the chip. UartStat turns true only when
 * all of that has worked, and it decides what the next click does. The remaining methods paint the
 * bar and keep the failure reason, whose full text lives in reason_ while the label shows a
 * shortened copy.
 */
#include "ui/port_row.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "device/baud_rates.h"
#include "device/port_error.h"
#include "store/console.h"
#include "store/dltcfg.h"
#include "ui/operator_dialogs.h"
#include "ui/progress_canvas.h"

namespace zn417 {

namespace {
// The status text's width; longer reasons are cut short there and shown whole as
// the tooltip.
constexpr int kStatusChars = 32;
}  // namespace

UART_BURN_CFG::UART_BURN_CFG(QGridLayout& frame, int index, DLTCFG& cfg, MessageQueue& Queue,
                             OperatorDialogs& dialogs, PortComboBox::Lister lister)
    : ToolCfg(cfg), UartID(index), MessQueue(Queue), dialogs_(dialogs) {
    QWidget* parent = frame.parentWidget();
    auto* label = new QLabel(QString("%1: ").arg(rowName()), parent);
    comboCOM = new PortComboBox(std::move(lister), parent);
    comboCOM->setAccessibleName(rowName() + " port");
    OpenUartButton = new QPushButton("打开", parent);
    // The caption is the same in each row, so the description tells a screen reader which row the
    // button belongs to.
    OpenUartButton->setAccessibleDescription(rowName());
    DownloadProgressbar = new ProgressCanvas(parent);
    DownloadProgressbar->setAccessibleName(rowName() + " progress");
    ReadBackText = "读取Flash";
    ReadBackButton = new QPushButton(ReadBackText, parent);
    ReadBackButton->setAccessibleDescription(rowName());
    StatusLabel = new QLabel(parent);
    StatusLabel->setFixedWidth(StatusLabel->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                               kStatusChars);
    StatusLabel->setAccessibleName(rowName() + " status");
    QPalette palette = StatusLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    StatusLabel->setPalette(palette);

    frame.addWidget(label, index, 0);
    frame.addWidget(comboCOM, index, 1);
    frame.addWidget(OpenUartButton, index, 2, Qt::AlignLeft);
    frame.addWidget(DownloadProgressbar, index, 3, Qt::AlignLeft);
    frame.addWidget(ReadBackButton, index, 4, Qt::AlignLeft);
    frame.addWidget(StatusLabel, index, 5, Qt::AlignLeft);

    // The connections capture this and have no context object. They last as long as the buttons,
    // which belong to the parent widget, so the row must outlive any click.
    QObject::connect(OpenUartButton, &QPushButton::clicked,
                     [this] { processOpenCloseUartButton(); });
    // onReadBack is looked up at click time, so it can be wired after construction; until then a
    // click does nothing.
    QObject::connect(ReadBackButton, &QPushButton::clicked, [this] {
        if (onReadBack) onReadBack();
    });
    resetsetDownloadPB();
}

UART_BURN_CFG::~UART_BURN_CFG() {
    // A job still running is not stopped (closing the window does not stop a
    // burn); the link joins it before the port goes away.
    UartImp.reset();
}

QString UART_BURN_CFG::rowName() const {
    return QString("COM%1").arg(UartID + 1);
}

std::string UART_BURN_CFG::COM() const {
    return comboCOM->currentText().toStdString();
}

void UART_BURN_CFG::updatecblist() {
    comboCOM->refresh();
}

void UART_BURN_CFG::processOpenCloseUartButton() {
    if (UartStat) {
        closePort();
    } else {
        openPort();
    }
    consoleLine("processOpenCloseUartButton");
}

// Leaves UartImp in place: the link survives the close and is ended by the next openPort or by the
// destructor.
void UART_BURN_CFG::closePort() {
    try {
        UartSer.close();
    } catch (const std::exception&) {  // the row is closed regardless
    }
    OpenUartButton->setText("打开");
    UartStat = false;
}

void UART_BURN_CFG::openPort() {
    const std::string rateText = ToolCfg.ReadCfgByName("SetBaudrate");
    unsigned baudrate = 0;
    try {
        baudrate = parseBaudrate(rateText);
    } catch (const std::invalid_argument& e) {
        // Stops before the port is touched; the operator is told which value is wrong.
        consoleLine(std::string("SetBaudrate: ") + e.what());
        dialogs_.error("错误", QString("波特率 %1 无效").arg(QString::fromStdString(rateText)));
        return;
    }
    const std::string name = COM();

    // A job of the previous open that is still cut off from the port ends before
    // the port opens again, so it can never reach the new session.
    if (UartImp) {
        // Resetting the link joins its job, so the job is told to abort first.
        UartImp->AbortJob();
        UartImp.reset();
    }

    consoleLine("open " + std::to_string(baudrate));
    try {
        UartSer.setBaudrate(baudrate);
        UartSer.setTimeout(1.0);
        UartSer.open(name);
    } catch (const std::exception& e) {
        consoleLine(std::string("open failed: ") + e.what());
        dialogs_.error("错误", QString("串口 %1 打开错出").arg(QString::fromStdString(name)));
        return;
    }
    try {
        // If a step below throws, this link stays behind with UartStat still false, and the next
        // openPort removes it.
        UartImp = std::make_unique<UART_IMP>(UartSer, UartID, MessQueue);
        UartImp->UartBaudrate = baudrate;
        consoleLine("call cmd iap function");
        // The order matters: first contact, a 100 ms pause, then the switch to the configured
        // rate.
        UartImp->UartSyncPort();
        consoleLine("sleep 100 ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        UartImp->UartSyncBaudrate(UartImp->UartBaudrate);
    } catch (const std::exception& e) {
        consoleLine(std::string("sync failed: ") + e.what());
        // A second failure while closing is swallowed so that the operator still gets the message
        // about the sync.
        try {
            UartSer.close();
        } catch (const std::exception&) {  // closed either way
        }
        dialogs_.error("错误", QString("串口 %1 Sync Error").arg(QString::fromStdString(name)));
        return;
    }
    OpenUartButton->setText("关闭");
    UartStat = true;
    portLost_.clear();
}

// Repeats the sync steps of openPort on the existing link. UartImp must be set, and exceptions go
// to the caller.
void UART_BURN_CFG::resyncChip() {
    UartImp->UartSyncPort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    UartImp->UartSyncBaudrate(UartImp->UartBaudrate);
}

void UART_BURN_CFG::showReason(const QString& text) {
    reason_ = text;
    StatusLabel->setText(
        StatusLabel->fontMetrics().elidedText(text, Qt::ElideRight, StatusLabel->width()));
    StatusLabel->setToolTip(text);
    DownloadProgressbar->setToolTip(text);
    DownloadProgressbar->setAccessibleDescription(text);
}

void UART_BURN_CFG::clearReason() {
    portLost_.clear();
    showReason({});
}

// With the reason "A", a loss "B" gives "A; B"; reporting "B" again changes nothing because the
// reason already contains it.
void UART_BURN_CFG::notePortLost(const QString& why) {
    portLost_ = why;
    if (!reason_.contains(why)) showReason(reason_.isEmpty() ? why : reason_ + "; " + why);
}

void UART_BURN_CFG::processUartReset() {
    UartSer.close();
    // Reopens the name the port itself holds, not the one now chosen in the list. UartStat is not
    // touched, so a caller that catches the error calls closePort to mark the row closed.
    UartSer.open(UartSer.name());
    UartSer.resetInputBuffer();
    UartSer.resetOutputBuffer();
}

// Switches both buttons, so the port cannot be opened or closed from the row while reading is
// disabled.
void UART_BURN_CFG::EnableReadFlashButton(bool bEnable) {
    ReadBackButton->setEnabled(bEnable);
    OpenUartButton->setEnabled(bEnable);
}

void UART_BURN_CFG::UpdateReadFlashButton(bool bEnable) {
    if (!bEnable) {
        ReadBackText = "读取中...";
    } else {
        // The box comes before the caption changes, so the button still shows the reading text
        // while the box is up.
        if (bShowReadSuccess) dialogs_.inform("读取状态", "读取完毕");
        ReadBackText = "读取Flash";
    }
    ReadBackButton->setText(ReadBackText);
}

void UART_BURN_CFG::setDownloadPB(int val) {
    DownloadProgressbar->drawProgress(val);
}
void UART_BURN_CFG::resetsetDownloadPB() {
    DownloadProgressbar->drawEmpty();
}
// The value does not change the painting, which is red all over; it appears only in the state
// text, such as "failed at 35%".
void UART_BURN_CFG::setDownloadPBError(int val) {
    DownloadProgressbar->drawError(val);
}
void UART_BURN_CFG::setDownloadPBFinish() {
    DownloadProgressbar->drawFinish();
}

}  // namespace zn417
