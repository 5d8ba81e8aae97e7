#pragma once
// What the operator layer shows and asks, and nothing of how: a front end (the Qt
// window, a native window, a test's recording view) implements this interface,
// turns the operator's actions into GUI's handler calls, and decides nothing.
// Every call comes on the UI thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zn417 {

// One control: whether it takes input, and its caption where it has one that changes.
struct ControlState {
    bool enabled = true;
    std::string caption;

    bool operator==(const ControlState&) const = default;
};

// A setting-bound check box: its state and whether it takes input.
struct CheckState {
    bool checked = false;
    bool enabled = true;

    bool operator==(const CheckState&) const = default;
};

// One entry of a row's port list: the device name, which is chosen, stored and opened,
// and the text shown for it ("COM7 · CH340 · USB 1-2.3").
struct PortEntry {
    std::string name;
    std::string text;

    bool operator==(const PortEntry&) const = default;
};

struct RowControls {
    std::string port;         // the device chosen in the row's list ("" for none)
    ControlState openButton;  // "打开" / "关闭"
    ControlState readButton;  // "读取Flash" / "读取中..."
    ControlState portList;

    bool operator==(const RowControls&) const = default;
};

// The state of every control of the window, computed in one place from what runs
// and from the settings.
struct StationControls {
    static constexpr int kRows = 8;

    std::string imagePath;
    std::string keyPath;
    std::string baudRate;
    std::vector<std::string> baudRates;  // the list's entries, the stored rate among them
    int burnMode = 1;                    // 1 "烧录XIP", 0 "全部烧录"
    ControlState imageOpen, keyOpen, baudList, burnModeRadios;
    CheckState keepRf, keepMac, keepRaw, securityBoot, continueBurn;
    ControlState securityBootButton, efuseConf, efuseWrite;
    ControlState startButton, clearButton;
    std::array<RowControls, kRows> rows;

    bool operator==(const StationControls&) const = default;
};

// A row's progress bar.
struct RowBar {
    enum class State { Empty, Progress, Error, Finish };
    State state = State::Empty;
    int value = 0;  // the percentage shown (Progress) or reached (Error)

    bool operator==(const RowBar&) const = default;
};

// A row's status text beside its bar and how it reads: a failure is drawn in the
// failure colour, a success or a note ("等待芯片") is not.
struct RowStatus {
    enum class Tone { Note, Success, Failure };
    Tone tone = Tone::Note;
    std::string text;  // "" when nothing to say

    bool operator==(const RowStatus&) const = default;
};

// A box as data: the view shows it modal and returns the operator's answer.
struct Box {
    enum class Icon { Error, Information, Warning, Question };
    enum class Buttons { Ok, YesNo };
    Icon icon = Icon::Error;
    std::string title;
    std::string text;
    Buttons buttons = Buttons::Ok;

    bool operator==(const Box&) const = default;
};

// The eFuse settings dialog, data in: the fields as read from the chip.
struct EfuseDialogFields {
    std::string mac2;
    bool mac2Editable = true;
    std::string swdKey;
    bool swdEditable = true;
};

// And out, when the operator pressed Ok: the texts of the fields.
struct EfuseDialogAnswer {
    std::string mac2;
    std::string swdKey;
};

class StationView {
  public:
    virtual ~StationView() = default;

    virtual void showControls(const StationControls& controls) = 0;
    virtual void showCounters(std::int64_t successes, std::int64_t failures) = 0;
    // The production database's state, under the counters ("" when the station keeps
    // none): the text comes whole from the operator layer.
    virtual void showDatabaseState(const std::string& text) = 0;
    // A bar in the Error state is drawn red over its whole width, whatever value it
    // reached: a failed row is seen at a glance.
    virtual void showRowBar(int row, const RowBar& bar) = 0;
    // The row's status text: why its last burn failed, or what its port does while
    // it burns continuously.
    virtual void showRowStatus(int row, const RowStatus& status) = 0;
    // True for yes (and for Ok).
    virtual bool showBox(const Box& box) = 0;
    // filters: "BIN (*.bin)", "All Files (*)", ... in the order shown. None on cancel.
    virtual std::optional<std::string> chooseOpenFile(const std::vector<std::string>& filters) = 0;
    virtual std::optional<std::string> chooseSaveFile(const std::vector<std::string>& filters) = 0;
    // The eFuse settings dialog "Efuse Write"; none when cancelled.
    virtual std::optional<EfuseDialogAnswer> editEfuseSettings(const EfuseDialogFields& fields) = 0;
    // Draws what was shown so far at once: the caller is about to hold the UI thread
    // (a stop waits for its jobs, a kept-area write-back for up to its own bound).
    virtual void paintNow() = 0;
};

}  // namespace zn417
