/*
 * Builds a captioned popup with two text fields and two buttons, sizes it from the font's metrics
 * and centres it over its owner, all in the constructor. runModal then disables the owner and
 * pumps messages itself until dialogProc, which finds the object through the window's user data,
 * calls end(). The window is only hidden afterwards, so answer() can still read the fields until
 * the destructor destroys them.
 */
#include "win32/efuse_dialog.h"

#include <algorithm>
#include <string>

#include "store/windows_text.h"
#include "win32/ui_font.h"
#include "win32/window_class.h"

namespace zn417::win32 {

namespace {

constexpr wchar_t kDialogClass[] = L"ZN417EfuseDialog";

// The buffer has one place more than the text for the closing NUL, and the count returned by the
// second call cuts it off again: "AB" takes 3 characters and is resized to 2.
std::string textOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return utf8FromWide(text);
}

}  // namespace

EfuseDialog::EfuseDialog(HWND owner, const EfuseDialogFields& fields, HFONT font, HICON icon)
    : owner_(owner) {
    // A class background given as a system colour must be the colour's index plus one.
    registerWindowClass(kDialogClass, dialogProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The last argument carries this object to dialogProc. The 100 x 100 size is provisional,
    // since the final one depends on the metrics measured below.
    window =
        ::CreateWindowExW(WS_EX_DLGMODALFRAME, kDialogClass, L"Efuse Write", style, CW_USEDEFAULT,
                          CW_USEDEFAULT, 100, 100, owner, nullptr, instance, this);
    if (icon != nullptr)
        ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    const FontMetrics m = fontMetrics(font);
    const int height = m.lineHeight + 8;
    // Each control starts at a provisional 10 x 10 and is placed once the column widths are known.
    auto make = [&](const wchar_t* kind, const std::wstring& text, DWORD extra, int id) {
        HWND control =
            ::CreateWindowExW(std::wstring(kind) == L"EDIT" ? WS_EX_CLIENTEDGE : 0, kind,
                              text.c_str(), WS_CHILD | WS_VISIBLE | extra, 0, 0, 10, 10, window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    HWND macLabel = make(L"STATIC", L"WiFi MAC2:", SS_RIGHT, -1);
    mac2Entry = make(L"EDIT", wideFromUtf8(fields.mac2), WS_TABSTOP | ES_AUTOHSCROLL, 100);
    ::EnableWindow(mac2Entry, fields.mac2Editable);
    HWND swdLabel = make(L"STATIC", L"SWD Key1:", SS_RIGHT, -1);
    swdEntry = make(L"EDIT", wideFromUtf8(fields.swdKey), WS_TABSTOP | ES_AUTOHSCROLL, 101);
    ::EnableWindow(swdEntry, fields.swdEditable);
    // With the ids IDOK and IDCANCEL, Enter and Escape arrive as the same WM_COMMAND as a click on
    // these buttons.
    okButton = make(L"BUTTON", L"Ok", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
    cancelButton = make(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);

    // Two columns 20 pixels apart, as wide as 17 and 35 characters and the buttons 10.
    const int labelWidth =
        std::max(textWidth(font, L"WiFi MAC2:"), textWidth(font, L"SWD Key1:")) + 4;
    const int buttonWidth = m.digitWidth * 10 + 12;
    // Labels and the Ok button end at column0, fields and Cancel start at column2. With 7-pixel
    // digits and 70-pixel labels the button is 82 wide, so column0 is 92, column2 is 112 and the
    // client area is 112 + 257 + 10 = 379 wide.
    const int column0 = 10 + std::max(labelWidth, buttonWidth);
    const int column2 = column0 + 20;
    const int macWidth = m.digitWidth * 17 + 12;
    const int swdWidth = m.digitWidth * 35 + 12;
    int y = 6;
    ::MoveWindow(macLabel, column0 - labelWidth, y + 4, labelWidth, m.lineHeight, FALSE);
    ::MoveWindow(mac2Entry, column2, y, macWidth, height, FALSE);
    y += height + 6;
    ::MoveWindow(swdLabel, column0 - labelWidth, y + 4, labelWidth, m.lineHeight, FALSE);
    ::MoveWindow(swdEntry, column2, y, swdWidth, height, FALSE);
    y += height + 6 + 6;
    ::MoveWindow(okButton, column0 - buttonWidth, y, buttonWidth, height, FALSE);
    ::MoveWindow(cancelButton, column2, y, buttonWidth, height, FALSE);
    y += height + 6;

    // This is the client area; the call below grows it by the caption and borders, as SetWindowPos
    // takes outer sizes.
    RECT frame{0, 0, column2 + swdWidth + 10, y};
    ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    RECT ownerRect{};
    ::GetWindowRect(owner, &ownerRect);
    const int width = frame.right - frame.left;
    const int tall = frame.bottom - frame.top;
    ::SetWindowPos(window, nullptr, ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2,
                   ownerRect.top + (ownerRect.bottom - ownerRect.top - tall) / 2, width, tall,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

EfuseDialog::~EfuseDialog() {
    if (window != nullptr) ::DestroyWindow(window);
}

EfuseDialogAnswer EfuseDialog::answer() const {
    return {textOf(mac2Entry), textOf(swdEntry)};
}

// The focus starts in the MAC2 field, or on Ok when that field is disabled. The owner is enabled
// again before the dialog hides, otherwise Windows could activate another program's window. ended_
// is never reset, so an object serves one run.
bool EfuseDialog::runModal() {
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(window, SW_SHOW);
    ::SetFocus(::IsWindowEnabled(mac2Entry) ? mac2Entry : okButton);
    MSG message;
    while (!ended_) {
        // No window filter: the owner and the thread's other windows still get their messages,
        // such as paints, while the dialog is open.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // A quit asked for during the dialog ends it and is kept for the main loop.
            if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
            end(false);
            break;
        }
        // Handles Tab, Enter and Escape; a message it has processed must not be dispatched a
        // second time.
        if (::IsDialogMessageW(window, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::EnableWindow(owner_, TRUE);
    ::ShowWindow(window, SW_HIDE);
    ::SetActiveWindow(owner_);
    return accepted_;
}

void EfuseDialog::end(bool accepted) {
    ended_ = true;
    accepted_ = accepted;
}

LRESULT CALLBACK EfuseDialog::dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for messages that come before WM_NCCREATE, which then take the default handling.
    auto* dialog = reinterpret_cast<EfuseDialog*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (dialog != nullptr) {
        if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            dialog->end(LOWORD(wParam) == IDOK);
            return 0;
        }
        // Not passed on, because the default handling would destroy the window and its fields
        // before answer() reads them.
        if (message == WM_CLOSE) {
            dialog->end(false);
            return 0;
        }
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace zn417::win32
