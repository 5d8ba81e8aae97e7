#pragma once
// The Qt view of the window: it builds the widgets and the layout, shows what the
// operator layer (GUI) tells it, turns every signal into a GUI handler call and
// polls the layer every 400 ms on the UI thread. It decides nothing.
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "station/control_table.h"
#include "station/gui.h"
#include "station/station_view.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace zn417 {

class CounterLabel;
class MainWindow;
class OperatorDialogs;
class PortComboBox;
class ProgressCanvas;

// The widgets of one port row.
struct QtPortRow {
    PortComboBox* comboCOM = nullptr;
    QPushButton* OpenUartButton = nullptr;
    ProgressCanvas* DownloadProgressbar = nullptr;
    QPushButton* ReadBackButton = nullptr;
    QLabel* StatusLabel = nullptr;
    std::array<QWidget*, kRowControlTable.size()> controls{};  // by RowControlId
};

class QtStationView : public StationView {
  public:
    // dialogs: the boxes and choosers; the real ones when null.
    explicit QtStationView(GuiOptions options = {}, OperatorDialogs* dialogs = nullptr);
    ~QtStationView() override;
    QtStationView(const QtStationView&) = delete;
    QtStationView& operator=(const QtStationView&) = delete;

    // Shows the window and runs the UI loop until the window is closed.
    int run();
    GUI& station() { return *gui_; }

    void showControls(const StationControls& controls) override;
    void showCounters(std::int64_t successes, std::int64_t failures) override;
    void showDatabaseState(const std::string& text) override;
    void showRowBar(int row, const RowBar& bar) override;
    void showRowStatus(int row, const RowStatus& status) override;
    bool showBox(const Box& box) override;
    std::optional<std::string> chooseOpenFile(const std::vector<std::string>& filters) override;
    std::optional<std::string> chooseSaveFile(const std::vector<std::string>& filters) override;
    std::optional<EfuseDialogAnswer> editEfuseSettings(const EfuseDialogFields& fields) override;
    void paintNow() override;

    std::unique_ptr<MainWindow> window;

    // Configuration frame.
    QLineEdit* ImagePathEntry = nullptr;
    QPushButton* ImageOpenButton = nullptr;
    QLineEdit* SecurityKeyPathEntry = nullptr;
    QPushButton* SecurityKeyOpenButton = nullptr;
    QComboBox* BaudrateList = nullptr;
    QCheckBox* SecurityBootEnable = nullptr;
    QPushButton* SecurityBootButton = nullptr;
    QPushButton* EfuseConfButton = nullptr;
    QPushButton* EfuseWriteButton = nullptr;

    // Burn-mode frame.
    QButtonGroup* BurnModeGroup = nullptr;
    QCheckBox* BurnRF = nullptr;
    QCheckBox* BurnMacAddr = nullptr;
    QCheckBox* BurnRaw = nullptr;
    QCheckBox* ContinueBurn = nullptr;

    // Burn area.
    std::vector<QtPortRow> rows;

    // Statistics frame.
    QPushButton* StartDownloadButton = nullptr;
    CounterLabel* BurnSuccessLabel = nullptr;
    CounterLabel* BurnFailLabel = nullptr;
    QLabel* DatabaseLabel = nullptr;  // the production database's state
    QPushButton* ResetButton = nullptr;

  private:
    QGroupBox* addFrame(const QString& title, int innerSpace);
    void create_configure_frame();
    void create_burn_frame();
    void crate_uart_frame();
    void create_statistics_frame();
    // Creates the widget of a control of the table with its text, kept by its id.
    template <class Widget>
    Widget* add(ControlId id, QWidget* parent);
    template <class Widget>
    Widget* add(QtPortRow& row, RowControlId id, QWidget* parent);
    void wire();
    void wireRow(int i);
    void poll();

    std::unique_ptr<OperatorDialogs> ownDialogs_;
    OperatorDialogs* dialogs_ = nullptr;
    QVBoxLayout* frames_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    std::array<QWidget*, kControlTable.size()> controls_{};  // by ControlId
    std::unique_ptr<GUI> gui_;  // last: destroyed (its jobs joined) before the widgets
};

}  // namespace zn417
