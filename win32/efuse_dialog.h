#pragma once
// The eFuse settings dialog "Efuse Write": WiFi MAC2 and SWD Key1 (each editable
// only where the chip's field is still blank), Ok and Cancel. Modal over its owner.
#include <windows.h>

#include "station/station_view.h"

namespace zn417::win32 {

class EfuseDialog {
  public:
    EfuseDialog(HWND owner, const EfuseDialogFields& fields, HFONT font, HICON icon);
    ~EfuseDialog();
    EfuseDialog(const EfuseDialog&) = delete;
    EfuseDialog& operator=(const EfuseDialog&) = delete;

    // Shows the dialog with its owner disabled and runs the UI loop until Ok, Cancel
    // or the close box; true for Ok.
    bool runModal();
    // True once Ok, Cancel or the close box ended the dialog.
    bool ended() const { return ended_; }
    bool accepted() const { return accepted_; }
    EfuseDialogAnswer answer() const;

    HWND window = nullptr;
    HWND mac2Entry = nullptr;
    HWND swdEntry = nullptr;
    HWND okButton = nullptr;
    HWND cancelButton = nullptr;

  private:
    static LRESULT CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void end(bool accepted);

    HWND owner_;
    bool ended_ = false;
    bool accepted_ = false;
};

}  // namespace zn417::win32
