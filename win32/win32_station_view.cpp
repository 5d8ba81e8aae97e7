#include "win32/win32_station_view.h"

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "store/windows_text.h"
#include "win32/efuse_dialog.h"
#include "win32/progress_canvas.h"
#include "win32/window_class.h"

namespace zn417::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ZN417DownloadTool";
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kMessageDpiChanged = 0x02E0;  // WM_DPICHANGED

// The buffer has one place more for the terminating null. The reported length can exceed the real
// one, so the string is cut to the number of characters actually copied.
std::wstring windowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Writes on a difference only, so showing the same state again causes no redraw and no flicker.
void setText(HWND control, const std::string& text) {
    const std::wstring wide = wideFromUtf8(text);
    if (windowText(control) != wide) ::SetWindowTextW(control, wide.c_str());
}

void showEnabled(HWND control, bool enabled) {
    if ((::IsWindowEnabled(control) != FALSE) != enabled) ::EnableWindow(control, enabled);
}

// Reads the entries back from the control, so that fillList() can compare without keeping a copy
// of its own.
std::vector<std::wstring> listItems(HWND list) {
    std::vector<std::wstring> items;
    const auto count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes: a length of 5
        // needs 6 places, cut back to 5 below. An error is -1 and counts as 0.
        std::wstring item(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
        items.push_back(item);
    }
    return items;
}

// Leaves a list with the same entries in the same order untouched. Otherwise the reset also drops
// the selection, so callers choose again with selectText() afterwards.
void fillList(HWND list, const std::vector<std::string>& entries) {
    std::vector<std::wstring> wanted;
    for (const auto& entry : entries) wanted.push_back(wideFromUtf8(entry));
    if (listItems(list) == wanted) return;
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& entry : wanted)
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
}

// Selects `text` in the list (none for "" or an entry it does not have).
void selectText(HWND list, const std::string& text) {
    const std::wstring wide = wideFromUtf8(text);
    // CB_ERR is -1, the same value that CB_GETCURSEL returns for no selection. An absent entry and
    // an already empty selection thus compare equal and nothing is sent.
    LRESULT index = CB_ERR;
    if (!wide.empty())
        index = ::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(wide.c_str()));
    // CB_SETCURSEL raises no CBN_SELCHANGE, so a choice shown by the layer does not come back to
    // it as the operator's.
    if (::SendMessageW(list, CB_GETCURSEL, 0, 0) != index)
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index == CB_ERR ? -1 : index), 0);
}

// Gives an empty string when nothing is selected, which selectText() in turn takes as "select
// none".
std::string selectedText(HWND list) {
    const auto index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    const auto length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return {};
    std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length));
    return utf8FromWide(item);
}

// Shows a control of the table by its kind.
void showControl(HWND control, ControlKind kind, const ShownControl& shown) {
    switch (kind) {
        case ControlKind::PathEntry:
            setText(control, shown.value);
            break;
        case ControlKind::Button:
            setText(control, shown.caption);
            break;
        case ControlKind::List:
            fillList(control, shown.entries);
            selectText(control, shown.value);
            break;
        case ControlKind::CheckBox:
        case ControlKind::Radio:
            // BM_SETCHECK sends no notification: the setting is not written back.
            ::SendMessageW(control, BM_SETCHECK, shown.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
    }
    showEnabled(control, shown.enabled);
}

// A row's port list shows each entry's text and keeps its name.
void fillPorts(HWND list, std::vector<std::string>& names, const std::vector<PortEntry>& entries) {
    std::vector<std::string> texts;
    names.clear();
    for (const auto& entry : entries) {
        texts.push_back(entry.text);
        names.push_back(entry.name);
    }
    fillList(list, texts);
}

std::string selectedPort(HWND list, const std::vector<std::string>& names) {
    const auto index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR || static_cast<std::size_t>(index) >= names.size()) return {};
    return names[static_cast<std::size_t>(index)];
}

// Selects the entry of `name` (none for "" or a name the list does not have).
void selectPort(HWND list, const std::vector<std::string>& names, const std::string& name) {
    LRESULT index = CB_ERR;
    const auto at = std::find(names.begin(), names.end(), name);
    if (!name.empty() && at != names.end()) index = at - names.begin();
    if (::SendMessageW(list, CB_GETCURSEL, 0, 0) != index)
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index == CB_ERR ? -1 : index), 0);
}

// Red is for failures only: a success reads green, a note in the text colour.
COLORREF statusColour(RowStatus::Tone tone) {
    switch (tone) {
        case RowStatus::Tone::Failure:
            return RGB(255, 0, 0);
        case RowStatus::Tone::Success:
            return RGB(0, 128, 0);
        // Leaves the switch for the system's text colour, which follows the user's colour scheme.
        case RowStatus::Tone::Note:
            break;
    }
    return ::GetSysColor(COLOR_WINDOWTEXT);
}

}  // namespace

// The order counts: the window, its icon and brushes, then the controls and fonts, then the layer,
// and the timer last. A prompts object passed in is not owned and must outlive the view.
Win32StationView::Win32StationView(GuiOptions options, OperatorPrompts* prompts) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    if (prompts != nullptr) {
        prompts_ = prompts;
    } else {
        ownPrompts_ = std::make_unique<SystemPrompts>();
        prompts_ = ownPrompts_.get();
    }
    // The window procedure is set once the window knows its view (windowProc).
    registerWindowClass(kWindowClass, ::DefWindowProcW,
                        reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    const std::wstring title = L"ZN417 Download Tool " + wideFromUtf8(GUI::TOO_VERSION);
    // Not resizable: the window takes exactly the size of its content.
    window_ = ::CreateWindowExW(0, kWindowClass, title.c_str(),
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(windowProc));
    // A relative name, so the icon is looked for in the current directory. Without the file the
    // window keeps the default icon.
    if (std::filesystem::exists("tool.ico")) {
        icon_ = static_cast<HICON>(
            ::LoadImageW(nullptr, L"tool.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
        if (icon_ != nullptr) {
            ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
            ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
        }
    }
    // Kept as members because handle() returns them for painting each time a counter asks for its
    // colours; they must live as long as the window.
    successBrush_ = ::CreateSolidBrush(RGB(0, 255, 0));
    failBrush_ = ::CreateSolidBrush(RGB(255, 0, 0));
    // Done before the layer is built, since the layer receives this view and can show its state in
    // the controls at once.
    createControls();
    // 0 takes the dpi from the window itself; this also creates the fonts and gives the window its
    // size.
    applyDpi(0);

    // Until this assignment gui_ is null. handle() drops WM_COMMAND in that time and
    // refreshPortList() works with an empty port list.
    gui_ = std::make_unique<GUI>(*this, std::move(options));
    // Shown again now that the rows' lists can ask the layer for the ports.
    for (int i = 0; i < GUI::UART_NUM; ++i) refreshPortList(i);
    showControls(gui_->controls());
    ::SetTimer(window_, kPollTimer, GUI::kPollMs, nullptr);
    polling_ = true;
}

// Takes things down in reverse: the timer, the layer, the window with its controls, and then the
// fonts, brushes and icon they were using. Clearing the user data first makes windowProc pass the
// messages of destruction to the default procedure instead of to this object.
Win32StationView::~Win32StationView() {
    if (window_ != nullptr) ::KillTimer(window_, kPollTimer);
    gui_.reset();  // joins the jobs while every control still exists
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(bigFont_),
                           static_cast<HGDIOBJ>(successBrush_), static_cast<HGDIOBJ>(failBrush_)})
        if (object != nullptr) ::DeleteObject(object);
    // Icons are released with DestroyIcon; DeleteObject is for the GDI objects above.
    if (icon_ != nullptr) ::DestroyIcon(icon_);
}

int Win32StationView::run() {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    MSG message;
    // Ends on WM_QUIT, for which GetMessageW returns 0, and also on its error value -1.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog keys: Tab and the arrows move the focus as in a dialog.
        if (::IsDialogMessageW(window_, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

// The flag is needed besides KillTimer, which does not remove a WM_TIMER already in the queue;
// such a late message ends here.
void Win32StationView::poll() {
    if (!polling_) return;
    gui_->processThreadMsg();
    // Asked after the messages are processed, because that step can change the answer. Once the
    // layer is closed there is nothing left to poll.
    if (gui_->closed()) {
        ::KillTimer(window_, kPollTimer);
        polling_ = false;
    }
}

// Hides the window and ends the loop in run(), but destroys nothing: the controls and the layer
// stay usable until the destructor.
void Win32StationView::close() {
    // The layer may keep the window: burns still run and the operator said No.
    if (gui_ && !gui_->CloseWindowsHdl()) return;
    ::KillTimer(window_, kPollTimer);
    polling_ = false;
    ::ShowWindow(window_, SW_HIDE);
    ::PostQuitMessage(0);
}

LRESULT CALLBACK Win32StationView::windowProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    auto* view = reinterpret_cast<Win32StationView*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The destructor sets the pointer to null before DestroyWindow, so the last messages take this
    // way.
    if (view == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return view->handle(message, wParam, lParam);
}

// A case that returns has dealt with the message; one that breaks leaves it to the default
// procedure at the end.
LRESULT Win32StationView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kPollTimer) poll();
            return 0;
        case WM_COMMAND:
            // The low word is the control's identifier, the high word the notification code, and
            // lParam the control's handle.
            if (gui_) command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        // Read-only entries send this message as well as labels. What matches neither a counter
        // nor a status text breaks out and gets the default colours.
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            if (control == BurnSuccessLabel || control == BurnFailLabel) {
                // The background colour fills behind the letters and the returned brush fills the
                // rest, so the two must be the same colour.
                const bool success = control == BurnSuccessLabel;
                ::SetBkColor(dc, success ? RGB(0, 255, 0) : RGB(255, 0, 0));
                return reinterpret_cast<LRESULT>(success ? successBrush_ : failBrush_);
            }
            // The tone was stored by showRowStatus(), which then invalidates the label so that it
            // asks for its colours again.
            for (const auto& row : rows) {
                if (control != row.StatusLabel) continue;
                ::SetTextColor(dc, statusColour(row.statusTone));
                ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        }
        case kMessageDpiChanged: {
            // The high word holds the new dpi. layout() has sized the window for it when this
            // returns, so only the position is taken from the suggested rectangle; its size would
            // not fit the content exactly.
            applyDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                           SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
            return 0;
        }
        case WM_CLOSE:
            close();
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void Win32StationView::command(int id, int code, HWND control) {
    if (id >= kRowBase && id < kRowBase + kRowStride * GUI::UART_NUM) {
        rowCommand((id - kRowBase) / kRowStride, (id - kRowBase) % kRowStride, code);
        return;
    }
    const int index = id - kControlBase;
    if (index >= 0 && index < static_cast<int>(kControlTable.size()))
        controlCommand(kControlTable[static_cast<std::size_t>(index)], code, control);
}

void Win32StationView::controlCommand(const ControlSpec& spec, int code, HWND control) {
    GUI& gui = *gui_;
    switch (spec.kind) {
        case ControlKind::PathEntry:
            break;
        case ControlKind::List:
            if (code == CBN_SELCHANGE) gui.choose(spec.id, selectedText(control));
            break;
        case ControlKind::Button:
            if (code == BN_CLICKED) gui.press(spec.id);
            break;
        case ControlKind::CheckBox:
        case ControlKind::Radio:
            if (code == BN_CLICKED)
                gui.toggle(spec.id, ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
            break;
    }
}

void Win32StationView::rowCommand(int row, int part, int code) {
    if (part < 0 || part >= static_cast<int>(kRowControlTable.size())) return;  // the canvas
    GUI& gui = *gui_;
    const RowControlSpec& spec = kRowControlTable[static_cast<std::size_t>(part)];
    const PortRowControls& controls = rows[static_cast<std::size_t>(row)];
    if (spec.id == RowControlId::PortList) {
        if (code == CBN_DROPDOWN) refreshPortList(row);
        if (code == CBN_SELCHANGE)
            gui.processPortChoice(row, selectedPort(controls.comboCOM, controls.portNames));
        return;
    }
    if (code == BN_CLICKED) gui.press(row, spec.id);
}

void Win32StationView::refreshPortList(int row) {
    PortRowControls& controls = rows[static_cast<std::size_t>(row)];
    const std::string chosen = selectedPort(controls.comboCOM, controls.portNames);
    fillPorts(controls.comboCOM, controls.portNames,
              gui_ ? gui_->portEntries() : std::vector<PortEntry>{});
    selectPort(controls.comboCOM, controls.portNames, chosen);
}

void Win32StationView::showControls(const StationControls& c) {
    for (const ControlSpec& spec : kControlTable)
        showControl(controls_[indexOf(spec.id)], spec.kind, shownOf(c, spec));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PortRowControls& row = rows[i];
        for (const RowControlSpec& spec : kRowControlTable) {
            const ShownControl shown = shownOf(c.rows[i], spec);
            if (spec.id != RowControlId::PortList) {
                showControl(row.controls[indexOf(spec.id)], spec.kind, shown);
                continue;
            }
            // The layer's ports, with what the system knows of each: the list asks.
            if (selectedPort(row.comboCOM, row.portNames) != shown.value) {
                if (!shown.value.empty() && std::find(row.portNames.begin(), row.portNames.end(),
                                                      shown.value) == row.portNames.end())
                    refreshPortList(static_cast<int>(i));
                selectPort(row.comboCOM, row.portNames, shown.value);
            }
            showEnabled(row.comboCOM, shown.enabled);
        }
    }
}

void Win32StationView::showCounters(std::int64_t successes, std::int64_t failures) {
    setText(BurnSuccessLabel, std::to_string(successes));
    setText(BurnFailLabel, std::to_string(failures));
}

void Win32StationView::showDatabaseState(const std::string& text) {
    setText(DatabaseLabel, text);
}

void Win32StationView::showRowBar(int i, const RowBar& bar) {
    showBar(rows.at(static_cast<std::size_t>(i)).DownloadProgressbar, bar);
}

void Win32StationView::showRowStatus(int i, const RowStatus& status) {
    // The label ends longer reasons with "..." (SS_ENDELLIPSIS); the tooltip has it whole.
    PortRowControls& row = rows.at(static_cast<std::size_t>(i));
    // Stored before the label is invalidated, because painting reads it in handle().
    row.statusTone = status.tone;
    setText(row.StatusLabel, status.text);
    ::InvalidateRect(row.StatusLabel, nullptr, TRUE);  // the colour, also for the same text
    // Not const, since lpszText takes a writable pointer. The string has to live until both
    // messages below are sent.
    std::wstring tip = wideFromUtf8(status.text);
    for (HWND shown : {row.StatusLabel, row.DownloadProgressbar}) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        // The window and the control's handle must be the pair registered in createControls(), by
        // which the tooltip finds the tool.
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(shown);
        tool.lpszText = tip.data();
        ::SendMessageW(reasonTips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool Win32StationView::showBox(const Box& box) {
    // The main window is handed over with each prompt, here and in the two choosers below.
    return prompts_->showBox(window_, box);
}

std::optional<std::string> Win32StationView::chooseOpenFile(
    const std::vector<std::string>& filters) {
    return prompts_->chooseOpenFile(window_, filters);
}

std::optional<std::string> Win32StationView::chooseSaveFile(
    const std::vector<std::string>& filters) {
    return prompts_->chooseSaveFile(window_, filters);
}

// Repaints the window and its children before returning, without waiting for the loop in run() to
// get to WM_PAINT.
void Win32StationView::paintNow() {
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// The dialog gets the view's font and icon, which the view still owns, and lives for this call
// only. Its answer is read when runModal() returns true; otherwise the caller gets nullopt.
std::optional<EfuseDialogAnswer> Win32StationView::editEfuseSettings(
    const EfuseDialogFields& fields) {
    EfuseDialog dialog(window_, fields, font_, icon_);
    if (!prompts_->runModal(dialog)) return std::nullopt;
    return dialog.answer();
}

}  // namespace zn417::win32
