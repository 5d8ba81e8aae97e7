#pragma once
// One port row: the port chosen in its list, its serial port and, from each open
// on, the device link through which jobs talk to the chip; its bar and the reason
// of its last failure. The row owns its port; the view only shows the row.
//
// Thread contract: the UI thread makes every call, but for resyncChip(), which the
// start press (GUI::findChips) runs for each row on a helper thread of its own while
// the UI thread waits for all of them: it drives the row's port and link and asks its
// job for the socket's rate, and touches nothing else of the row. Each field says who
// touches it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "device/adapter_return.h"
#include "device/message_queue.h"
#include "device/port_job.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "station/row_state.h"
#include "station/station_view.h"
#include "store/failure.h"

namespace zn417 {

class DLTCFG;

// The setting that keeps the port chosen in row `index` (0 to 7) across runs:
// "SetComPort1" to "SetComPort8", as the rows are named COM1 to COM8.
std::string portSettingKey(int index);
// The USB socket row `index` last opened its port at: "SetComLocation1" to
// "SetComLocation8" ("" where the system knew none).
std::string portLocationKey(int index);

class UART_BURN_CFG {
  public:
    // How the row tells the operator (an error box on the UI thread).
    using ErrorText = std::function<void(const std::string&)>;

    UART_BURN_CFG(int index, DLTCFG& ToolCfg, MessageQueue& Queue, StationView& view,
                  ErrorText error);
    ~UART_BURN_CFG();  // the link goes first: it joins the jobs that use the port
    UART_BURN_CFG(const UART_BURN_CFG&) = delete;
    UART_BURN_CFG& operator=(const UART_BURN_CFG&) = delete;

    void processOpenCloseUartButton();
    // Closes and reopens the port at its settings and discards pending data.
    // Throws PortError when the port does not open again.
    void processUartReset();
    // Closes the port and marks the row closed ("打开").
    void closePort();
    // Synchronises the chip again on the open port (after a stopped job). The one call
    // a helper thread may make (see above).
    void resyncChip();

    // Why the row's last burn failed (the device layer's English text), shown
    // beside its bar in the operator's words and with the bar red; cleared at the
    // next start.
    void showReason(Failure failure) { showFailure({}, std::move(failure)); }
    // The same after a lead of the window's own ("失败，请更换芯片: ").
    void showFailure(const std::string& lead, Failure failure);
    // A text of the window's own that is no failure ("等待芯片").
    void showNote(RowStatus::Tone tone, const std::string& text);
    // A continuous port's chip: "完成，请更换芯片" or the failure with its reason.
    void showChipResult(bool success, const Failure& failure);
    void clearReason();
    // The text shown beside the bar.
    const std::string& reason() const { return status_.text; }
    const RowStatus& status() const { return status_; }
    // The port was lost at a reset: said now and added to the job's own reason.
    void notePortLost(Failure why);

    // Its adapter left the system: the row shows it gone beside its last failure.
    // watch: the row looks for the adapter itself (lookForAdapter); else the row's
    // continuous port does, and adapterBack() follows.
    void adapterLeft(bool watch);
    // One look for the adapter (AdapterWatch: at most once a second). Back: the port
    // opens again at the rate it had, its chip is synchronised, and the row is ready
    // (a chip that does not answer leaves it open: the next start looks again).
    void lookForAdapter();
    // The adapter is open again as `name`: a new name is the row's port from now on.
    void adapterBack(const std::string& name);
    const Failure& portLost() const { return portLost_; }

    void setDownloadPB(int val);
    void resetsetDownloadPB();
    void setDownloadPBError(int val);
    void setDownloadPBFinish();
    const RowBar& bar() const { return bar_; }

    // The port name chosen in the list ("" until one is chosen).
    const std::string& COM() const { return port_; }
    void chooseCOM(const std::string& name) { port_ = name; }
    // "COM1" .. "COM8": how the row is named to the operator.
    std::string rowName() const;

    // What the row is doing.
    RowState state() const { return state_; }
    // The one place the row's state changes. A move that rowMoveAllowed does not list is
    // refused with a console line (the row keeps its state) and false returned. Entering
    // a hold remembers what the row was; endHold() goes back to it.
    bool moveTo(RowState next);
    void endHold();
    // The port is open and its chip synchronised (under a hold: was before it).
    bool UartStat() const;

    // Opened and closed by the UI thread; driven by the thread that drives the link: the
    // job's worker while a job runs, the row's ContinuousPort thread while it burns
    // continuously, a findChips helper during its look, the UI thread otherwise. A close
    // from the UI thread ends a blocked read of the others.
    SerialPort UartSer;
    DLTCFG& ToolCfg;          // safe from every thread
    int UartID;               // set at construction, then read only
    MessageQueue& MessQueue;  // safe from every thread
    // Made and dropped by the UI thread while no other thread uses it; the link is
    // driven as UartSer is. After UartSer: destroyed (joined) before it.
    std::unique_ptr<UART_IMP> UartImp;
    // The burn of the row's chip, on UartImp while the row is open (null otherwise).
    PortJob* job() { return job_.get(); }

  private:
    void openPort();
    // Before an open: the row's port is the device at the socket it was opened at last.
    // False when that socket is empty and the name serves another one (said so).
    bool followSocket();
    void rememberSocket();
    void drawBar(RowBar bar);
    void showStatus(RowStatus status);

    void dropLink();

    bool rateFallbackOn() const;
    // Made and dropped with UartImp (after it: goes before it). The UI thread owns the
    // job; a findChips helper asks it only for the socket's rate, with the UI thread
    // waiting.
    std::unique_ptr<PortJob> job_;

    // The UI thread only.
    RowState state_ = RowState::Closed;
    RowState beforeHold_ = RowState::Closed;  // what a hold goes back to
    StationView& view_;
    ErrorText error_;
    std::string port_;
    RowStatus status_;
    std::string failureLead_;
    Failure failure_;   // the failure shown, as the device layer made it
    Failure portLost_;  // why the port was lost at its last reset, none since it opened
    std::optional<AdapterWatch> watch_;  // while the row looks for its adapter
    unsigned awayRate_ = 0;              // the rate the port had when its adapter left
    RowBar bar_;
};

}  // namespace zn417
