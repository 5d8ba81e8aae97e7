#pragma once
// The operator layer of the main window: it owns the settings, the record, the
// eFuse image, the event queue and the eight port rows for the whole run, drains
// the queue when its view polls, runs the event table, starts and stops the burn,
// and runs the read-back and the eFuse functions. It shows everything through
// one StationView and includes no toolkit. Workers never touch the view; they
// only post events.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/burn_result.h"
#include "device/continuous_port.h"
#include "device/message_queue.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"
#include "efuse/mac2_assignment.h"
#include "station/check_setting.h"
#include "station/control_table.h"
#include "station/port_row.h"
#include "station/station_view.h"
#include "store/dltcfg.h"
#include "store/production_db.h"
#include "store/tool_record.h"

namespace zn417 {

struct GuiOptions {
    // Device paths listed in every row besides the system's ports (simulated
    // chips, pseudo-terminals, network serial bridges).
    std::vector<std::string> extraPorts;
    // Devices chosen at start in rows 1, 2, ... (the simulated chips of a demo).
    std::vector<std::string> preselectedPorts;
};

class GUI {
  public:
    static constexpr int UART_NUM = StationControls::kRows;
    static constexpr const char* TOO_VERSION = "beta";
    static constexpr int kPollMs = 400;

    // The start-up: settings, record totals, rows; the view shows the result.
    GUI(StationView& view, GuiOptions options = {});
    // Joins every job that still runs before anything it uses goes away.
    ~GUI();
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // The poll (the view calls it every kPollMs) and the event table.
    void processThreadMsg();
    void processUartBurnEvent(const PortEvent& event);
    // The window's close: while burns run it asks first (No: false, the window stays);
    // Yes stops every burn as the stop button does and records every result. Then
    // saves the settings and returns true; events posted later are never handled.
    // False too while a read-back or an eFuse flow holds a port (a box says which).
    bool CloseWindowsHdl();
    bool closed() const { return closed_; }

    // Configuration panel.
    void processImageOpenButten();
    void processSecurityKeyOpenButten();
    void processBaudrateChoice(const std::string& rate);
    void processBurnModeChoice(int mode);
    void processSecurityBootButten();
    void proecessEfuseConfigure();
    void proecessEfuseWrite();

    // A row's port list, open/close button and read button. A close press on a row
    // whose burn runs asks first, then stops that row safely before its port closes.
    void processPortChoice(int row, const std::string& name);
    void processOpenCloseUartButton(int row);
    void proecessReadBackFlash(int row);

    // Burn control and statistics.
    void processStartDownload();
    void processClenRecord();

    // The ports every row lists: the system's and the extra ones, sorted as plain text.
    std::vector<std::string> listPorts() const;
    // The same with what the system knows of each, as the lists show them.
    std::vector<PortEntry> portEntries() const;
    // The state of every control, from what runs and the settings.
    StationControls controls() const;

    UART_BURN_CFG& row(int i) { return *UartItemList.at(static_cast<std::size_t>(i)); }
    const UART_BURN_CFG& row(int i) const { return *UartItemList.at(static_cast<std::size_t>(i)); }

    // The operator's action on a control of the window's table (control_table.h), as
    // the view turns it into a call: a press; a box ticked or cleared, or a radio chosen
    // (on); an entry of a list chosen; a press on a row's button.
    void press(ControlId id);
    void toggle(ControlId id, bool on);
    void choose(ControlId id, const std::string& entry);
    void press(int row, RowControlId id);

    // From the start press that starts a burn until the burn is wound up.
    bool burnStarted() const { return UartDownStarted; }
    const DLTCFG& settings() const { return ToolCfg; }
    const EfuseCtrl& efuseImage() const { return EfuseEntry; }
    // Where the workers post their events; the poll takes them out.
    MessageQueue& queue() { return MessQueue; }

  private:
    // All on the UI thread, except the queue (any thread posts) and the settings
    // (workers read them; each read and write is atomic).
    bool UartDownStarted = false;
    std::int64_t BurnSuccessCnt = 0;
    std::int64_t BurnFailCnt = 0;
    EfuseCtrl EfuseEntry;
    DLTCFG ToolCfg;
    TOOL_RECORD ToolRecord;
    MessageQueue MessQueue;

    KX_CHECKOUTBUTTON SecurityBootEnable;
    KX_CHECKOUTBUTTON BurnRF;
    KX_CHECKOUTBUTTON BurnMacAddr;
    KX_CHECKOUTBUTTON BurnRaw;
    KX_CHECKOUTBUTTON ContinueBurn;
    // The setting-bound box that a check box of the table stands for.
    KX_CHECKOUTBUTTON& checkBoxOf(ControlId id);

    // Shows the controls when the handler that made it ends.
    class Refresh {
      public:
        explicit Refresh(GUI& gui) : gui_(gui) {}
        ~Refresh() {
            gui_.saveChangedSettings();
            gui_.showControls();
        }
        Refresh(const Refresh&) = delete;
        Refresh& operator=(const Refresh&) = delete;

      private:
        GUI& gui_;
    };

    // While a stop waits for its jobs the start button says so, drawn before the wait.
    class Stopping {
      public:
        explicit Stopping(GUI& gui);
        ~Stopping();
        Stopping(const Stopping&) = delete;
        Stopping& operator=(const Stopping&) = delete;

      private:
        GUI& gui_;
        bool shown_ = false;
    };

    void showControls();
    void showCounters();
    // Writes download_cfg.ini when a handler changed a setting, so that a crash loses
    // no choice; a file that cannot be written is told once and tried again at the
    // next change.
    void saveChangedSettings();
    // Each row takes the port it had last time, when the system still lists it.
    void chooseRememberedPorts();
    void error(const std::string& text, const std::string& title = "错误");
    void inform(const std::string& title, const std::string& text);
    bool ask(Box::Icon icon, const std::string& title, const std::string& text);
    // "没有开打任何串口" when no row is open.
    void tellNoPortOpen();
    // A settings file that could not be used: where the old one is and that the
    // defaults are in force.
    void tellBrokenSettings();
    int processSecurityBootEnable(int set_val);
    // The eFuse settings dialog over the image just read; Ok stores its fields.
    void createEfuseFrame();

    void eventBurnFail(UART_BURN_CFG& row);
    void eventBurnSuccess(UART_BURN_CFG& row);
    void eventThreadExit(UART_BURN_CFG& row);
    // The row's burn has ended (its job no longer runs, no continuous port): it is ready.
    static void burnEnded(UART_BURN_CFG& row);
    void eventReadFlashStart(UART_BURN_CFG& row);
    void eventReadFlashEnd(UART_BURN_CFG& row, bool success);
    void eventWriteKeyEnd();
    void eventWriteSettingEnd();

    void startBurn();
    // Finds each open row's chip again before its one-shot burn: the chip in the
    // socket may not be where the open or the last burn left it (one pulled and put
    // back, a failed chip re-seated, or another put in, has just powered up and waits
    // for the auto-baud). Why each row's chip was not found (none when it was), by row.
    std::vector<Failure> findChips(const std::vector<int>& open);
    void stopBurn();
    // Resets the row's port (and, after a stopped job, synchronises its chip again);
    // a row whose port does not open again is closed with its reason. A row that a
    // read-back or an eFuse flow holds is left alone.
    void resetRow(UART_BURN_CFG& row, bool jobStopped);
    // Waits for the row's stopped job by the stop policy of every burn.
    void endStoppedJob(UART_BURN_CFG& row);
    static void resetPortUnderJob(UART_BURN_CFG& row);
    void tellNotRecorded(const UART_BURN_CFG& row, bool success);
    // The production trace (setting SetTraceFile, when present) and database
    // (SetDbUrl): set up at the start press, one line and one row per burn result.
    void startTrace(const BurnPlan& plan);
    // Opens the database SetDbUrl names unless it is open; why it cannot be, none when it is.
    [[nodiscard]] Failure openDatabase();
    // Why the start press must not burn, none when it may: the plan it takes (into `plan`),
    // the settings, the record and the database.
    [[nodiscard]] Failure startRefusal(BurnPlan& plan);
    // The database's state in the statistics frame, when it changed.
    void showDatabaseState();
    // Counts a chip's result, adds it to the record and the trace, and says what they lost.
    void countChip(const UART_BURN_CFG& row, const ChipResult& chip);

    // Continuous burning (setting SetContinueBurn): one ContinuousPort per open row,
    // each counting its own chips, from the start press until the stop.
    void startContinuous(const std::vector<int>& open, const BurnPlan& plan);
    void stopContinuous();
    void eventWaitChip(UART_BURN_CFG& row);
    void eventAdapterGone(UART_BURN_CFG& row);
    void eventAdapterBack(UART_BURN_CFG& row);
    void eventSwapChip(UART_BURN_CFG& row);
    void eventContinuousExit(UART_BURN_CFG& exited);
    // What a row shows for a chip of continuous burning.
    void showChip(UART_BURN_CFG& row, const ChipResult& chip);

    // A burn (one chip, or continuous) runs on the row / on any row.
    bool burnRunsOn(int row) const;
    bool anyBurnRuns() const;
    // Stops the row's burn by the stop policy and counts its results.
    void stopRow(int row);
    // After a row's burn was stopped alone: the burn ends when none runs any more.
    void windUpIfIdle();

    int firstOpenRow() const;
    // The row the eFuse functions work on: the first open one, when nothing holds it
    // (-1 after telling why not).
    int efuseRow();
    // The open row on the port the eFuse image was read from (-1: none).
    int efuseSourceRow() const;
    std::vector<int> openRows() const;
    bool anyJobRuns() const;
    // The name of what runs on a row ("" when nothing): an operation or a burn.
    std::string busyWith(int row) const;
    // Shows why and returns true when an operation already holds one of the rows.
    bool refuseIfBusy(const std::vector<int>& rows);
    // An operation holds the rows from its press (or start event) to its end event.
    void claim(const std::vector<int>& rows, RowState hold);
    void release(RowState hold);
    // An error box that a worker raises: kept until the poll shows it on the UI thread.
    ErrorBox workerBox();
    void showWorkerBoxes();
    // Draws each running read-back's progress in its row's bar.
    void showReadProgress();
    // The rows whose adapters left: each looks for its own (a continuous port for its
    // row); an open row with nothing on it is checked about once a second.
    void watchAdapters();
    std::chrono::steady_clock::time_point nextIdleAdapterLook_{};
    static void joinWorker(std::thread& worker);

    StationView& view_;
    GuiOptions options_;
    int radioValue = 1;
    std::vector<std::unique_ptr<UART_BURN_CFG>> UartItemList;
    bool dispatching_ = false;
    bool closed_ = false;
    bool stopping_ = false;                   // a stop waits for its jobs
    IniDocument savedSettings_;               // what download_cfg.ini holds since the last save
    IniDocument unsavedSettings_;             // what the file could not take at the last try
    bool keyBurnRuns_ = false;                // from its start event to its end event
    bool efuseWriteRuns_ = false;             // likewise
    std::unique_ptr<ProductionDb> database_;  // outlives trace_, which points at it
    // SetUserMac = 1: each row's second-MAC step for the burn under way, by row.
    std::vector<std::unique_ptr<Mac2Assignment>> mac2Steps_;
    void prepareMac2Steps();
    // The first such burn settles what this station's dead processes left reserved,
    // by the chips in the open rows.
    bool leftoverMacsSettled_ = false;
    void settleLeftoverMacs(const std::vector<int>& open);
    std::string databaseShown_;
    std::optional<BurnTrace> trace_;
    // The rows' continuous ports; the row's own events until its link goes.
    std::array<std::unique_ptr<ContinuousPort>, UART_NUM> continuous_;
    bool continuousRun_ = false;  // the last start press burns continuously
    StationChips chips_;          // the chips this window has met, across its continuous burns
    std::mutex boxLock_;
    std::vector<std::pair<std::string, std::string>> workerBoxes_;
    // The key burning and the eFuse image write; joined before the rows go away.
    std::thread SecurityBootThread;
    std::thread EfuseWriteThread;
};

}  // namespace zn417
