#pragma once
// The main window object: it owns the settings, the record, the eFuse image,
// the event queue and the eight port rows for the whole run, builds the window,
// drains the queue every 400 ms on the UI thread and dispatches each event.
// Workers never touch a widget; they only post events.
#include <QString>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/message_queue.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"
#include "efuse/production_trace.h"
#include "store/dltcfg.h"
#include "store/tool_record.h"
#include "ui/check_button.h"
#include "ui/port_row.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zn417 {

class CounterLabel;
class MainWindow;
class OperatorDialogs;

struct GuiOptions {
    // Device paths listed in every row besides the system's ports (simulated
    // chips, pseudo-terminals, network serial bridges).
    std::vector<std::string> extraPorts;
    // Devices chosen at start in rows 1, 2, ... (the simulated chips of a demo).
    std::vector<std::string> preselectedPorts;
    // Boxes and choosers; the real ones when null.
    OperatorDialogs* dialogs = nullptr;
};

class GUI {
  public:
    static constexpr int UART_NUM = 8;
    static constexpr const char* TOO_VERSION = "beta";
    static constexpr int kPollMs = 400;

    // The start-up up to the first poll; run() shows the window and runs the loop.
    explicit GUI(GuiOptions options = {});
    // Joins every job that still runs before anything it uses goes away.
    ~GUI();
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // Shows the window and runs the UI loop until the window is closed.
    int run();

    // The poll and the event table.
    void processThreadMsg();
    void processUartBurnEvent(const PortEvent& event);
    void CloseWindowsHdl();

    // Configuration panel.
    void processImageOpenButten();
    void processSecurityKeyOpenButten();
    void processBurnAllCb();
    void UpdateSecurityBootButton(bool bEnable);
    void UpdateEfuseWriteButton(bool bEnable);
    void EnableSecurityBootButton(bool bEnable);
    void EnableWriteEfuseButton(bool bEnable);
    int processSecurityBootEnable(int set_val);
    void processSecurityBootButten();
    void proecessEfuseConfigure();
    void createEfuseFrame();
    void proecessEfuseWrite();

    // The read button of a row.
    void proecessReadBackFlash(UART_BURN_CFG& row);

    // Burn control and statistics.
    void processStartDownload();
    void processClenRecord();
    void EnableDownloadButton(bool bEnable);

    // The ports every row lists: the system's and the extra ones, sorted as plain text.
    std::vector<std::string> listPorts() const;

    bool UartDownStarted = false;
    EfuseCtrl EfuseEntry;
    DLTCFG ToolCfg;
    TOOL_RECORD ToolRecord;
    MessageQueue MessQueue;
    std::vector<std::unique_ptr<UART_BURN_CFG>>
        UartItemList;                    // destroyed before the queue and settings
    std::unique_ptr<MainWindow> window;  // destroyed before the rows

    // Configuration frame.
    QLineEdit* ImagePathEntry = nullptr;
    QPushButton* ImageOpenButton = nullptr;
    QLineEdit* SecurityKeyPathEntry = nullptr;
    QPushButton* SecurityKeyOpenButton = nullptr;
    QComboBox* BaudrateList = nullptr;
    std::unique_ptr<KX_CHECKOUTBUTTON> SecurityBootEnable;
    QString SecurityBootText;
    QPushButton* SecurityBootButton = nullptr;
    QPushButton* EfuseConfButton = nullptr;
    QString EfuseWriteButtonText;
    QPushButton* EfuseWriteButton = nullptr;

    // Burn-mode frame.
    int radioValue = 1;
    QButtonGroup* BurnModeGroup = nullptr;
    std::unique_ptr<KX_CHECKOUTBUTTON> BurnRF;
    std::unique_ptr<KX_CHECKOUTBUTTON> BurnMacAddr;
    std::unique_ptr<KX_CHECKOUTBUTTON> BurnRaw;

    // Statistics frame.
    QPushButton* StartDownloadButton = nullptr;
    std::int64_t BurnSuccessCnt = 0;
    std::int64_t BurnFailCnt = 0;
    CounterLabel* BurnSuccessLabel = nullptr;
    CounterLabel* BurnFailLabel = nullptr;
    QPushButton* ResetButton = nullptr;

    // The key burning and the eFuse image write; joined before the rows go away.
    std::thread SecurityBootThread;
    std::thread EfuseWriteThread;

  private:
    // What holds a port from the press of its button until its end event.
    enum class PortJob { None, ReadBack, KeyBurn, EfuseWrite };
    QGroupBox* addFrame(const QString& title, int innerSpace);
    // A settings file that could not be used: where the old one is and that the
    // defaults are in force.
    void tellBrokenSettings();
    void create_configure_frame();
    void create_burn_frame();
    void crate_uart_frame();
    void create_statistics_frame();
    void showCounters();
    void startBurn();
    void stopBurn();
    // Resets the row's port (and, after a stopped job, synchronises its chip again);
    // a row that cannot be brought back is closed with its reason.
    void resetRow(UART_BURN_CFG& row, bool jobStopped);
    void waitForJobEnd(UART_BURN_CFG& row, std::chrono::seconds bound, bool quiet);

    void tellNotRecorded(const UART_BURN_CFG& row, bool success);
    // The production trace (setting SetTraceFile, when present): set up at the
    // start press, one line appended per burn result.
    void startTrace();
    void traceResult(const UART_BURN_CFG& row, bool success);
    int firstOpenRow() const;
    // The name of what runs on a row ("" when nothing): an operation or a burn.
    QString busyWith(int row) const;
    // Shows why and returns true when an operation already holds one of the rows.
    bool refuseIfBusy(const std::vector<int>& rows);
    void claim(const std::vector<int>& rows, PortJob job);
    void release(PortJob job);
    // Disables what the running operations need kept still; enables the rest.
    void applyLocks();
    // An error box that a worker raises: kept until the poll shows it on the UI thread.
    ErrorBox workerBox();
    void showWorkerBoxes();
    static void joinWorker(std::thread& worker);

    GuiOptions options_;
    std::unique_ptr<OperatorDialogs> ownDialogs_;
    OperatorDialogs* dialogs_ = nullptr;
    QVBoxLayout* frames_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    bool dispatching_ = false;
    bool closed_ = false;
    std::array<PortJob, UART_NUM> portJob_{};
    struct BurnTrace {
        std::string file;
        std::string mode;
        unsigned rate = 0;
        TraceImage image;
        std::array<std::string, UART_NUM> wifiMac1;  // per row, read at the start press
    };
    std::optional<BurnTrace> trace_;
    std::mutex boxLock_;
    std::vector<std::pair<std::string, std::string>> workerBoxes_;
};

}  // namespace zn417
