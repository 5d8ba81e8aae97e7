// The four frames of the window and their layout: configuration, burn mode, the
// eight port rows and the statistics. Every size comes from the font's metrics at
// the window's dpi, so the layout is redone when the window moves to a monitor of
// another dpi. Values, states and captions come from the operator layer through
// showControls.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "store/windows_text.h"
#include "win32/progress_canvas.h"
#include "win32/ui_font.h"
#include "win32/win32_station_view.h"

namespace zn417::win32 {

namespace {

// The status text's width in characters; longer reasons end with "...".
constexpr int kStatusChars = 32;

// Creates a visible child at a placeholder place and size; layout() gives it the real ones. For a
// child window the menu argument carries the control id, and -1 marks a control that needs none.
HWND make(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id = -1,
          DWORD exStyle = 0) {
    return ::CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
}

// A control of the table, by its kind.
HWND makeControl(HWND parent, ControlKind kind, const char* text, int id, DWORD extraStyle) {
    // Used by buttons, check boxes and radios. Path entries and lists are created empty and get
    // their content later.
    const std::wstring caption = wideFromUtf8(text);
    switch (kind) {
        case ControlKind::PathEntry:
            // Read-only rather than disabled: the user cannot type a path, but can still focus the
            // entry, scroll a long path and copy it.
            return make(parent, L"EDIT", L"",
                        WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY | extraStyle, id,
                        WS_EX_CLIENTEDGE);
        case ControlKind::Button:
            return make(parent, L"BUTTON", caption.c_str(), WS_TABSTOP | BS_PUSHBUTTON | extraStyle,
                        id);
        case ControlKind::List:
            return make(parent, L"COMBOBOX", L"",
                        WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | extraStyle, id);
        case ControlKind::CheckBox:
            return make(parent, L"BUTTON", caption.c_str(),
                        WS_TABSTOP | BS_AUTOCHECKBOX | extraStyle, id);
        case ControlKind::Radio:
            // No WS_TABSTOP here, unlike the other kinds: the caller gives it to the radio where
            // Tab should enter the group, and the arrow keys move between the radios.
            return make(parent, L"BUTTON", caption.c_str(), BS_AUTORADIOBUTTON | extraStyle, id);
    }
    // Reached only by a kind without a case above; a new ControlKind needs its own case or its
    // control has no window.
    return nullptr;
}

// SS_CENTERIMAGE centres the text vertically, so a label given a full row's height lines up with
// the entry or button beside it.
HWND label(HWND parent, const wchar_t* text) {
    return make(parent, L"STATIC", text, SS_LEFT | SS_CENTERIMAGE);
}

// A group box is only a drawn border with a title. The controls inside it are its siblings, not
// its children, so all positions in the layout are client coordinates of the main window.
HWND frame(HWND parent, const wchar_t* title) {
    return make(parent, L"BUTTON", title, BS_GROUPBOX);
}

// The function is looked up at run time because an import of it would keep the program from
// starting on a Windows without it. The static keeps the result, null included, so the lookup
// happens once.
UINT dpiOf(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Windows 10's per-monitor dpi; the system's dpi before it.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi != nullptr) return getDpi(window);
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// A system metric (a check box's square, a scroll bar's width) at `dpi`: Windows 10's
// per-monitor metrics, the system's before it.
int metricAt(int index, UINT dpi) {
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    return forDpi != nullptr ? forDpi(index, dpi) : ::GetSystemMetrics(index);
}

// The window's size for a client area, with the frame and title of `dpi`.
void addFrame(RECT& client, DWORD style, UINT dpi) {
    using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // Same run-time lookup as in dpiOf. Both branches pass FALSE for a window without a menu and 0
    // for no extended style.
    static const auto forDpi = reinterpret_cast<AdjustWindowRectExForDpiFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (forDpi != nullptr) {
        forDpi(&client, style, FALSE, 0, dpi);
    } else {
        ::AdjustWindowRectEx(&client, style, FALSE, 0);
    }
}

// Moves without repainting; layout() invalidates the whole window once everything is in place,
// which avoids a repaint per control.
void place(HWND control, int x, int y, int width, int height) {
    ::MoveWindow(control, x, y, width, height, FALSE);
}

}  // namespace

// Must run before applyDpi, which hands the fonts to the children that exist by then and positions
// them through these handles.
void Win32StationView::createControls() {
    HWND w = window_;
    // Created in the order in which the keyboard focus moves through them; each
    // frame before its controls.
    frames[0] = frame(w, L"配置选项");
    ImageLabel = label(w, L"选择固件: ");
    ImagePathEntry = add(ControlId::ImagePath);
    ImageOpenButton = add(ControlId::ImageOpen);
    KeyLabel = label(w, L"公钥路径: ");
    SecurityKeyPathEntry = add(ControlId::KeyPath);
    SecurityKeyOpenButton = add(ControlId::KeyOpen);
    EfuseConfButton = add(ControlId::EfuseConf);
    EfuseWriteButton = add(ControlId::EfuseWrite);
    BaudLabel = label(w, L"波特率: ");
    BaudrateList = add(ControlId::BaudRate);
    SecurityBootEnable = add(ControlId::SecurityBoot);
    SecurityBootButton = add(ControlId::SecurityBootButton);

    frames[1] = frame(w, L"烧录保留区域");
    // Each group of the dialog keys starts at WS_GROUP: the radios, then the boxes.
    BurnXip = add(ControlId::BurnXip, WS_TABSTOP | WS_GROUP);
    BurnAll = add(ControlId::BurnAll);
    // WS_GROUP on the first keep box also ends the radio group, so the arrow keys and the
    // automatic unchecking of the other radio stay between BurnXip and BurnAll.
    BurnRF = add(ControlId::KeepRf, WS_GROUP);
    BurnMacAddr = add(ControlId::KeepMac);
    BurnRaw = add(ControlId::KeepRaw);
    ContinueBurn = add(ControlId::ContinueBurn);

    frames[2] = frame(w, L"烧录区域");
    for (int i = 0; i < GUI::UART_NUM; ++i) {
        PortRowControls& row = rows[static_cast<std::size_t>(i)];
        // The caption numbers the rows from 1, while i and the ids count from 0. The port itself
        // is picked in the list beside it.
        row.label = label(w, (L"COM" + std::to_wstring(i + 1) + L": ").c_str());
        row.comboCOM = add(row, i, RowControlId::PortList);
        row.OpenUartButton = add(row, i, RowControlId::Open);
        // The canvas shares the id scheme of the row's other controls: base, plus stride times
        // row, plus slot. Ids stay unique only while every slot number is below kRowStride.
        row.DownloadProgressbar = createProgressCanvas(w, kRowBase + kRowStride * i + kRowCanvas);
        row.ReadBackButton = add(row, i, RowControlId::Read);
        // SS_NOTIFY: the label sees the mouse, so its tooltip shows.
        row.StatusLabel =
            make(w, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOTIFY);
    }
    // One tooltip window serves all rows. It is a popup owned by the main window, not a child, so
    // the font loop in applyDpi does not reach it. TTS_NOPREFIX shows an ampersand in a text as it
    // is.
    reasonTips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    for (const PortRowControls& row : rows) {
        // The status label and the bar are separate tools, so a text meant for both has to be set
        // on each.
        for (HWND shown : {row.StatusLabel, row.DownloadProgressbar}) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof(tool);
            // TTF_IDISHWND says that uId holds a window handle instead of a number; TTF_SUBCLASS
            // lets the tooltip watch that window's mouse messages itself, so the message loop need
            // not relay them.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            // This window and uId together identify the tool; a later change of its text must pass
            // the same pair.
            tool.hwnd = w;
            tool.uId = reinterpret_cast<UINT_PTR>(shown);
            tool.lpszText = const_cast<wchar_t*>(L"");
            ::SendMessageW(reasonTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }

    frames[3] = frame(w, L"统计区域");
    StartDownloadButton = add(ControlId::Start);
    BurnSuccessLabel =
        make(w, L"STATIC", L"0", SS_CENTER | SS_CENTERIMAGE, -1, WS_EX_DLGMODALFRAME);
    BurnFailLabel = make(w, L"STATIC", L"0", SS_CENTER | SS_CENTERIMAGE, -1, WS_EX_DLGMODALFRAME);
    ResetButton = add(ControlId::Clear);
    DatabaseLabel = make(w, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, -1, 0);
}

// The id is kControlBase plus the control's index in the table, and the handle is kept in
// controls_ at that same index, so an id from a message leads back to its control by subtraction.
HWND Win32StationView::add(ControlId id, DWORD extraStyle) {
    const ControlSpec& spec = controlSpec(id);
    HWND control = makeControl(window_, spec.kind, spec.text,
                               kControlBase + static_cast<int>(indexOf(id)), extraStyle);
    controls_[indexOf(id)] = control;
    return control;
}

// The same for a port row: the id encodes both the row and the control. With row 2 and index 1 it
// is kRowBase + 2 * kRowStride + 1.
HWND Win32StationView::add(PortRowControls& row, int rowIndex, RowControlId id) {
    const RowControlSpec& spec = rowControlSpec(id);
    HWND control = makeControl(window_, spec.kind, spec.text,
                               kRowBase + kRowStride * rowIndex + static_cast<int>(indexOf(id)), 0);
    row.controls[indexOf(id)] = control;
    return control;
}

// A dpi of 0 means ask the window. The steps depend on each other: the fonts are made for the new
// dpi, given to the controls, and only then measured by layout(). The fonts are null on the first
// call and replaced on later ones.
void Win32StationView::applyDpi(UINT dpi) {
    dpi_ = dpi != 0 ? dpi : dpiOf(window_);
    if (font_ != nullptr) ::DeleteObject(font_);
    if (bigFont_ != nullptr) ::DeleteObject(bigFont_);
    font_ = createUiFont(9, dpi_);
    bigFont_ = createUiFont(20, dpi_);
    for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::SendMessageW(StartDownloadButton, WM_SETFONT, reinterpret_cast<WPARAM>(bigFont_), FALSE);
    layout();
}

// The sizes the layout works from, all at the window's dpi.
struct Win32StationView::Layout {
    // font, dpi and m are set before the body runs because the helpers used below (scaled,
    // widthOf, buttonWidth) read them. Later sizes build on earlier ones, so the order of the
    // assignments matters.
    Layout(HFONT uiFont, HFONT startFont, UINT windowDpi)
        : font(uiFont), dpi(windowDpi), m(fontMetrics(uiFont)) {
        height = m.lineHeight + scaled(8);
        gap = scaled(10);
        rowGap = scaled(4);
        margin = scaled(5);
        inset = scaled(8);
        // metricAt already answers for the window's dpi, so only the added padding goes through
        // scaled(); scaling the sum would enlarge the square twice.
        box = metricAt(SM_CXMENUCHECK, windowDpi) + scaled(6);
        listWidth = m.digitWidth * 14 + metricAt(SM_CXVSCROLL, windowDpi) + scaled(6);
        // The height given to a drop-down list's window includes the opened list; the closed field
        // takes its own height from the font. This leaves room for the entries.
        listDrop = height * 10;

        // The widths each frame needs; every frame then takes the widest.
        labelWidth =
            std::max({widthOf(L"选择固件: "), widthOf(L"公钥路径: "), widthOf(L"波特率: ")});
        // The four buttons of the right-hand column share one width so that their edges line up.
        // EfuseConf stands in another column and is measured on its own.
        configButton =
            buttonWidth({textOf(ControlId::ImageOpen), textOf(ControlId::KeyOpen),
                         textOf(ControlId::SecurityBootButton), textOf(ControlId::EfuseWrite)});
        entryWidth = m.digitWidth * 45;
        const int configWidth = labelWidth + gap + entryWidth + gap + configButton;

        modeColumn0 = checkWidth({textOf(ControlId::BurnXip), textOf(ControlId::KeepRf),
                                  textOf(ControlId::ContinueBurn)});
        modeColumn1 = checkWidth({textOf(ControlId::KeepMac)});
        modeColumn2 = checkWidth({textOf(ControlId::BurnAll), textOf(ControlId::KeepRaw)});

        comLabel = widthOf(L"COM8: ");
        // A row's buttons take their other caption too: "关闭" while open, "读取中..." while
        // reading.
        openWidth = buttonWidth({textOf(RowControlId::Open), L"关闭"});
        canvasWidth = scaled(kCanvasWidth);
        canvasHeight = scaled(kCanvasHeight);
        readWidth = buttonWidth({textOf(RowControlId::Read), L"读取中..."});
        statusWidth = m.digitWidth * kStatusChars;
        // Six columns with five gaps between them; a new column in layoutPortRows must be added
        // here too.
        const int rowsWidth =
            comLabel + listWidth + openWidth + canvasWidth + readWidth + statusWidth + 5 * gap;

        const FontMetrics big = fontMetrics(startFont);
        startWidth = big.digitWidth * 38;
        startHeight = big.lineHeight * 2 + scaled(8);

        // The widest content decides for all frames, so they share both borders. A longer caption
        // in one frame can therefore widen the whole window.
        inner = std::max({configWidth, modeColumn0 + modeColumn1 + modeColumn2 + 2 * gap, rowsWidth,
                          startWidth});
        frameWidth = inner + 2 * inset;
        x0 = margin + inset;
    }

    // Converts pixels designed for 96 dpi, rounded to the nearest: 10 stays 10 at 96 dpi, becomes
    // 15 at 144 and 13 (from 12.5) at 120.
    int scaled(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }
    int widthOf(const std::wstring& text) const { return textWidth(font, text); }
    // Room for the longest caption plus padding, but at least 75 design pixels. At 96 dpi a
    // 40-pixel caption needs 60 and gets 75; a 70-pixel one gets 90.
    int buttonWidth(std::initializer_list<std::wstring> captions) const {
        int width = scaled(75);
        for (const std::wstring& caption : captions)
            width = std::max(width, widthOf(caption) + scaled(20));
        return width;
    }
    // Also used for the radios, whose circle is taken to need the same room as a check box's
    // square.
    int checkWidth(std::initializer_list<std::wstring> captions) const {
        int width = 0;
        for (const std::wstring& caption : captions)
            width = std::max(width, widthOf(caption) + box);
        return width;
    }
    // The caption a control of the table is created with.
    static std::wstring textOf(ControlId id) { return wideFromUtf8(controlSpec(id).text); }
    static std::wstring textOf(RowControlId id) { return wideFromUtf8(rowControlSpec(id).text); }
    // Where a frame's content starts, the frame's top at y.
    int contentTop(int y) const { return y + m.lineHeight + scaled(2); }

    const HFONT font;
    const UINT dpi;
    const FontMetrics m;
    int height = 0;  // a button's, an entry's, a list's
    int gap = 0;     // between the columns of a frame
    int rowGap = 0;
    int margin = 0;
    int inset = 0;  // a frame's border to its controls
    int box = 0;    // a check box's square
    int listWidth = 0;
    int listDrop = 0;
    int labelWidth = 0;
    int configButton = 0;
    int entryWidth = 0;
    int modeColumn0 = 0;
    int modeColumn1 = 0;
    int modeColumn2 = 0;
    int comLabel = 0;
    int openWidth = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    int readWidth = 0;
    int statusWidth = 0;
    int startWidth = 0;
    int startHeight = 0;
    int inner = 0;
    int frameWidth = 0;
    int x0 = 0;
};

// Each frame's function takes the y of its top and returns the y of the next frame's top, so the
// calls must follow the order on screen.
void Win32StationView::layout() {
    const Layout l(font_, bigFont_, dpi_);
    int y = l.margin;
    y = layoutConfiguration(l, y);
    y = layoutBurnMode(l, y);
    y = layoutPortRows(l, y);
    y = layoutStatistics(l, y);

    // y already includes the row gap after the last frame, which the bottom margin replaces. At 96
    // dpi, a last frame ending at 600 returns 604, and the client height is 604 - 4 + 5 = 605.
    RECT client{0, 0, l.frameWidth + 2 * l.margin, y - l.rowGap + l.margin};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
    // Growing the rectangle moves its left and top below zero, so the window's size is taken as
    // the differences, not as right and bottom.
    addFrame(client, style, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

// Called after a frame's controls are placed, when the height is known. With y 5, contentBottom
// 100 and 96 dpi, the border is 103 high, ends at 108, and the next frame starts at 112.
int Win32StationView::closeFrame(const Layout& l, int index, int y, int contentBottom) {
    place(frames[static_cast<std::size_t>(index)], l.margin, y, l.frameWidth,
          contentBottom + l.inset - y);
    return contentBottom + l.inset + l.rowGap;
}

// Configuration: the two paths with their buttons, then the rate, SecurityBoot
// and the eFuse buttons.
int Win32StationView::layoutConfiguration(const Layout& l, int y) {
    int top = l.contentTop(y);
    const int x0 = l.x0;
    const int height = l.height;
    const int entryX = x0 + l.labelWidth + l.gap;
    const int buttonX = entryX + l.entryWidth + l.gap;
    // The column right of the rate list, used by the SecurityBoot box and, one line lower, by the
    // eFuse settings button.
    const int checkX = entryX + l.listWidth + l.gap;
    place(ImageLabel, x0, top, l.labelWidth, height);
    place(ImagePathEntry, entryX, top, l.entryWidth, height);
    place(ImageOpenButton, buttonX, top, l.configButton, height);
    top += height + l.rowGap;
    place(KeyLabel, x0, top, l.labelWidth, height);
    place(SecurityKeyPathEntry, entryX, top, l.entryWidth, height);
    place(SecurityKeyOpenButton, buttonX, top, l.configButton, height);
    top += height + l.rowGap;
    place(BaudLabel, x0, top, l.labelWidth, height);
    place(BaudrateList, entryX, top, l.listWidth, l.listDrop);
    place(SecurityBootEnable, checkX, top, l.checkWidth({Layout::textOf(ControlId::SecurityBoot)}),
          height);
    place(SecurityBootButton, buttonX, top, l.configButton, height);
    top += height + l.rowGap;
    place(EfuseConfButton, checkX, top, l.buttonWidth({Layout::textOf(ControlId::EfuseConf)}),
          height);
    place(EfuseWriteButton, buttonX, top, l.configButton, height);
    return closeFrame(l, 0, y, top + height);
}

// Burn mode: the two radios, the three keep boxes, continuous burning.
int Win32StationView::layoutBurnMode(const Layout& l, int y) {
    int top = l.contentTop(y);
    const int x0 = l.x0;
    const int x1 = x0 + l.modeColumn0 + l.gap;
    const int x2 = x1 + l.modeColumn1 + l.gap;
    place(BurnXip, x0, top, l.modeColumn0, l.height);
    // In the third column, above the raw box; the middle column stays empty on this line.
    place(BurnAll, x2, top, l.modeColumn2, l.height);
    top += l.height + l.rowGap;
    place(BurnRF, x0, top, l.modeColumn0, l.height);
    place(BurnMacAddr, x1, top, l.modeColumn1, l.height);
    place(BurnRaw, x2, top, l.modeColumn2, l.height);
    top += l.height + l.rowGap;
    place(ContinueBurn, x0, top, l.modeColumn0, l.height);
    return closeFrame(l, 1, y, top + l.height);
}

// The eight rows.
int Win32StationView::layoutPortRows(const Layout& l, int y) {
    int top = l.contentTop(y) + l.scaled(4);
    // The button height follows the font and the canvas height only the dpi, so either can be the
    // taller.
    const int rowHeight = std::max(l.height, l.canvasHeight);
    for (const PortRowControls& row : rows) {
        int x = l.x0;
        place(row.label, x, top, l.comLabel, rowHeight);
        x += l.comLabel + l.gap;
        place(row.comboCOM, x, top, l.listWidth, l.listDrop);
        x += l.listWidth + l.gap;
        place(row.OpenUartButton, x, top, l.openWidth, l.height);
        x += l.openWidth + l.gap;
        // Centred in the row: with a row of 24 and a canvas of 22 the bar starts 1 pixel lower.
        place(row.DownloadProgressbar, x, top + (rowHeight - l.canvasHeight) / 2, l.canvasWidth,
              l.canvasHeight);
        x += l.canvasWidth + l.gap;
        place(row.ReadBackButton, x, top, l.readWidth, l.height);
        x += l.readWidth + l.gap;
        place(row.StatusLabel, x, top, l.statusWidth, rowHeight);
        top += rowHeight + l.rowGap;
    }
    // The loop leaves top one row gap below the last row; that gap is taken back and replaced by
    // the same 4 design pixels that stand above the first row.
    return closeFrame(l, 2, y, top - l.rowGap + l.scaled(4));
}

// Statistics: the big start/stop button, the two counters, the clear button and
// the database's state.
int Win32StationView::layoutStatistics(const Layout& l, int y) {
    int top = l.contentTop(y);
    const int x0 = l.x0;
    place(StartDownloadButton, x0, top, l.startWidth, l.startHeight);
    top += l.startHeight + l.rowGap + l.scaled(2);
    // Room for eight digits and some padding, the same for both counters.
    const int counterWidth = l.m.digitWidth * 8 + l.scaled(8);
    place(BurnSuccessLabel, x0, top, counterWidth, l.height);
    place(BurnFailLabel, x0 + counterWidth + l.gap, top, counterWidth, l.height);
    const int resetX = x0 + 2 * (counterWidth + l.gap);
    const int resetWidth = l.buttonWidth({Layout::textOf(ControlId::Clear)});
    place(ResetButton, resetX, top, resetWidth, l.height);
    const int databaseX = resetX + resetWidth + l.gap;
    // Takes what is left up to the right edge of the content. With x0 13, inner 900 and databaseX
    // 300, the width is 613.
    place(DatabaseLabel, databaseX, top, x0 + l.inner - databaseX, l.height);
    return closeFrame(l, 3, y, top + l.height);
}

}  // namespace zn417::win32
