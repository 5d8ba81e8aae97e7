#pragma once
// Which widget of the window shows which part of StationControls, what it is
// created with, and which of GUI's handlers the operator's action on it calls:
// one table that every view reads. A view only creates its widgets by these
// entries, places them, and applies what shownOf gives by the entry's kind.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "station/station_view.h"

namespace zn417 {

class GUI;

enum class ControlKind {
    PathEntry,  // shows a path; only its chooser writes the setting
    Button,     // a press
    List,       // a read-only drop-down list: the operator chooses an entry
    CheckBox,   // bound to a setting
    Radio,      // one of the burn modes
};

// The controls of the configuration, burn-mode and statistics frames, in the
// order in which the window creates them (and the keyboard focus moves).
enum class ControlId {
    ImagePath,
    ImageOpen,
    KeyPath,
    KeyOpen,
    EfuseConf,
    EfuseWrite,
    BaudRate,
    SecurityBoot,
    SecurityBootButton,
    BurnXip,
    BurnAll,
    KeepRf,
    KeepMac,
    KeepRaw,
    ContinueBurn,
    Start,
    Clear,
};

// The controls of one port row.
enum class RowControlId { PortList, Open, Read };

struct ControlSpec {
    ControlId id;
    ControlKind kind;
    const char* text = "";        // the caption it is created with; "" for entries and lists
    const char* settingKey = "";  // the setting it shows and writes; "" for none
    // What it shows: the state of every kind but the check box, whose state is `check`.
    ControlState StationControls::*state = nullptr;
    CheckState StationControls::*check = nullptr;
    std::string StationControls::*value = nullptr;  // an entry's text, a list's choice
    std::vector<std::string> StationControls::*entries = nullptr;  // a list's entries
    int mode = -1;  // a radio: the burn mode it stands for
    // What a press or a choice calls; boxes and radios go through GUI::toggle.
    void (GUI::*press)() = nullptr;
    void (GUI::*choose)(const std::string&) = nullptr;
};

struct RowControlSpec {
    RowControlId id;
    ControlKind kind;
    const char* text = "";
    ControlState RowControls::*state = nullptr;
    std::string RowControls::*value = nullptr;  // the list's choice
    void (GUI::*press)(int row) = nullptr;      // a button; the list calls processPortChoice
};

extern const std::array<ControlSpec, 17> kControlTable;
extern const std::array<RowControlSpec, 3> kRowControlTable;

const ControlSpec& controlSpec(ControlId id);
const RowControlSpec& rowControlSpec(RowControlId id);
// The index of a control in its table: a view keeps its widgets in that order.
constexpr std::size_t indexOf(ControlId id) {
    return static_cast<std::size_t>(id);
}
constexpr std::size_t indexOf(RowControlId id) {
    return static_cast<std::size_t>(id);
}

// What a control shows now, whatever its kind; a view applies the parts its kind has.
struct ShownControl {
    bool enabled = true;
    std::string caption;  // a button's, a box's and a radio's
    bool checked = false;
    std::string value;  // an entry's text, a list's choice
    std::vector<std::string> entries;
};

ShownControl shownOf(const StationControls& controls, const ControlSpec& spec);
ShownControl shownOf(const RowControls& controls, const RowControlSpec& spec);

}  // namespace zn417
