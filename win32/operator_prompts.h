#pragma once
// Every box, file chooser and the eFuse dialog of the window go through this
// interface: the window runs them on the UI thread only, and tests answer them
// without real dialogs or timers.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "station/station_view.h"
#include "win32/efuse_dialog.h"

namespace zn417::win32 {

class OperatorPrompts {
  public:
    virtual ~OperatorPrompts() = default;

    // True for yes (and for Ok).
    virtual bool showBox(HWND owner, const Box& box) = 0;
    // filters: "BIN (*.bin)", "All Files (*)", ... in the order shown. None on cancel.
    virtual std::optional<std::string> chooseOpenFile(HWND owner,
                                                      const std::vector<std::string>& filters) = 0;
    virtual std::optional<std::string> chooseSaveFile(HWND owner,
                                                      const std::vector<std::string>& filters) = 0;
    // Runs the eFuse settings dialog until it ends; true for Ok.
    virtual bool runModal(EfuseDialog& dialog) = 0;
};

// The system's message boxes and open/save dialogs.
class SystemPrompts : public OperatorPrompts {
  public:
    bool showBox(HWND owner, const Box& box) override;
    std::optional<std::string> chooseOpenFile(HWND owner,
                                              const std::vector<std::string>& filters) override;
    std::optional<std::string> chooseSaveFile(HWND owner,
                                              const std::vector<std::string>& filters) override;
    bool runModal(EfuseDialog& dialog) override { return dialog.runModal(); }
};

// The MessageBox style of a box: its icon, its buttons, No as the default of a question.
UINT messageBoxStyle(const Box& box);

// "BIN (*.bin)", "All Files (*)" as the chooser's filter text: pairs of a name and its
// patterns, each ended by a NUL, the list by another ("*" is "*.*" on Windows).
std::wstring chooserFilter(const std::vector<std::string>& filters);

}  // namespace zn417::win32
