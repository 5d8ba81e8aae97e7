#pragma once
// One port row of the burn area: the port list, the open/close button, the
// progress canvas and the read-back button. The row owns its serial port and,
// from each open on, the device link through which jobs talk to the chip.
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "device/message_queue.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "ui/port_combo_box.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace zn417 {

class DLTCFG;
class OperatorDialogs;
class ProgressCanvas;

class UART_BURN_CFG {
  public:
    // Places the widgets in grid row `index` of `frame`.
    UART_BURN_CFG(QGridLayout& frame, int index, DLTCFG& ToolCfg, MessageQueue& Queue,
                  OperatorDialogs& dialogs, PortComboBox::Lister lister);
    ~UART_BURN_CFG();  // the link goes first: it joins the jobs that use the port
    UART_BURN_CFG(const UART_BURN_CFG&) = delete;
    UART_BURN_CFG& operator=(const UART_BURN_CFG&) = delete;

    void updatecblist();
    void processOpenCloseUartButton();
    // Closes and reopens the port at its settings and discards pending data.
    // Throws PortError when the port does not open again.
    void processUartReset();
    // Closes the port and marks the row closed ("打开").
    void closePort();
    // Synchronises the chip again on the open port (after a stopped job).
    void resyncChip();

    // Why the row's last burn failed, shown by the bar, as the bar's tooltip and
    // accessible description; cleared at the next start.
    void showReason(const QString& text);
    void clearReason();
    QString reason() const { return reason_; }
    // The port was lost at a reset: said now and added to the job's own reason.
    void notePortLost(const QString& why);
    QString portLost() const { return portLost_; }

    void EnableReadFlashButton(bool bEnable);
    void UpdateReadFlashButton(bool bEnable);

    void setDownloadPB(int val);
    void resetsetDownloadPB();
    void setDownloadPBError(int val);
    void setDownloadPBFinish();

    // The port name chosen in the list ("" until one is chosen).
    std::string COM() const;
    // "COM1" .. "COM8": how the row is named to the operator.
    QString rowName() const;

    // The read-back button's command; the window wires it.
    std::function<void()> onReadBack;

    bool UartStat = false;
    SerialPort UartSer;
    DLTCFG& ToolCfg;
    int UartID;
    MessageQueue& MessQueue;
    bool bShowReadSuccess = true;
    std::unique_ptr<UART_IMP> UartImp;  // after UartSer: destroyed (joined) before it

    QString ReadBackText;
    PortComboBox* comboCOM = nullptr;
    QPushButton* OpenUartButton = nullptr;
    ProgressCanvas* DownloadProgressbar = nullptr;
    QPushButton* ReadBackButton = nullptr;
    QLabel* StatusLabel = nullptr;

  private:
    void openPort();

    OperatorDialogs& dialogs_;
    QString reason_;
    QString portLost_;
};

}  // namespace zn417
