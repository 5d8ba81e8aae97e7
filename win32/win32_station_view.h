#pragma once
// The native Windows view of the window: it builds the Win32 controls and lays them
// out from the font's metrics, shows what the operator layer (GUI) tells it, turns
// every control notification into a GUI handler call and polls the layer every
// 400 ms with a timer on the UI thread. It decides nothing. Texts are UTF-8 inside
// and UTF-16 at every Win32 call.
#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "station/control_table.h"
#include "station/gui.h"
#include "station/station_view.h"
#include "win32/operator_prompts.h"

namespace zn417::win32 {

// The controls of one port row.
struct PortRowControls {
    HWND label = nullptr;
    HWND comboCOM = nullptr;
    HWND OpenUartButton = nullptr;
    HWND DownloadProgressbar = nullptr;
    HWND ReadBackButton = nullptr;
    HWND StatusLabel = nullptr;
    RowStatus::Tone statusTone = RowStatus::Tone::Note;  // its text's colour
    std::vector<std::string> portNames;  // the list's entries' device names, in its order
    std::array<HWND, kRowControlTable.size()> controls{};  // by RowControlId
};

class Win32StationView : public StationView {
  public:
    // prompts: the boxes, choosers and the eFuse dialog; the system's when null.
    explicit Win32StationView(GuiOptions options = {}, OperatorPrompts* prompts = nullptr);
    ~Win32StationView() override;
    Win32StationView(const Win32StationView&) = delete;
    Win32StationView& operator=(const Win32StationView&) = delete;

    // Shows the window and runs the UI loop until the window is closed.
    int run();
    GUI& station() { return *gui_; }
    HWND window() const { return window_; }
    HFONT font() const { return font_; }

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

    // The frames, in the window's order: configuration, burn mode, rows, statistics.
    std::array<HWND, 4> frames{};

    // Configuration frame.
    HWND ImageLabel = nullptr, ImagePathEntry = nullptr, ImageOpenButton = nullptr;
    HWND KeyLabel = nullptr, SecurityKeyPathEntry = nullptr, SecurityKeyOpenButton = nullptr;
    HWND EfuseConfButton = nullptr, EfuseWriteButton = nullptr;
    HWND BaudLabel = nullptr, BaudrateList = nullptr;
    HWND SecurityBootEnable = nullptr, SecurityBootButton = nullptr;

    // Burn-mode frame: the radios "烧录XIP" (mode 1) and "全部烧录" (mode 0).
    HWND BurnXip = nullptr, BurnAll = nullptr;
    HWND BurnRF = nullptr, BurnMacAddr = nullptr, BurnRaw = nullptr, ContinueBurn = nullptr;

    // Burn area.
    std::array<PortRowControls, GUI::UART_NUM> rows{};
    // The whole reason of a row as the tooltip of its status text and its canvas.
    HWND reasonTips = nullptr;

    // Statistics frame.
    HWND StartDownloadButton = nullptr;
    HWND BurnSuccessLabel = nullptr, BurnFailLabel = nullptr;
    HWND ResetButton = nullptr;
    HWND DatabaseLabel = nullptr;  // the production database's state

    // The control identifiers, by which each control's WM_COMMAND names it: a control
    // of the table kControlBase + its index; row i's kRowBase + kRowStride * i + its
    // index, its canvas kRowCanvas after them.
    enum : int {
        kControlBase = 100,
        kRowBase = 200,
        kRowStride = 10,
        kRowCanvas = static_cast<int>(kRowControlTable.size()),
    };

  private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void command(int id, int code, HWND control);
    void controlCommand(const ControlSpec& spec, int code, HWND control);
    void rowCommand(int row, int part, int code);
    void poll();
    void close();

    // In win32_station_frames.cpp: the controls, created in the order in which the
    // keyboard focus moves through them, and their places at the window's dpi.
    void createControls();
    // Creates the control of the table by its kind, with its text and identifier.
    HWND add(ControlId id, DWORD extraStyle = 0);
    HWND add(PortRowControls& row, int rowIndex, RowControlId id);
    // Places every control from the font's metrics at the window's dpi, frame by
    // frame from the top; each frame's step returns where the next frame starts.
    struct Layout;
    void layout();
    int layoutConfiguration(const Layout& l, int y);
    int layoutBurnMode(const Layout& l, int y);
    int layoutPortRows(const Layout& l, int y);
    int layoutStatistics(const Layout& l, int y);
    int closeFrame(const Layout& l, int index, int y, int contentBottom);
    void applyDpi(UINT dpi);
    // Refills a row's list from the layer, keeping its choice.
    void refreshPortList(int row);

    std::unique_ptr<OperatorPrompts> ownPrompts_;
    OperatorPrompts* prompts_ = nullptr;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    HFONT font_ = nullptr;
    HFONT bigFont_ = nullptr;  // the start button's
    HBRUSH successBrush_ = nullptr;
    HBRUSH failBrush_ = nullptr;
    UINT dpi_ = 96;
    bool polling_ = false;
    std::array<HWND, kControlTable.size()> controls_{};  // by ControlId
    std::unique_ptr<GUI> gui_;  // destroyed (its jobs joined) before the controls
};

}  // namespace zn417::win32
