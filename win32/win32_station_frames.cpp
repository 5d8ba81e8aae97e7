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

#include "win32/progress_canvas.h"
#include "win32/ui_font.h"
#include "win32/win32_station_view.h"

namespace zn417::win32 {

namespace {

// The status text's width in characters; longer reasons end with "...".
constexpr int kStatusChars = 32;

// The control starts as a 10 x 10 square in the corner of the client area; its real place comes
// from layout() and its font from applyDpi(). WS_CHILD and WS_VISIBLE are added here, so callers
// pass just the styles that differ.
HWND make(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id = -1,
          DWORD exStyle = 0) {
    // For a child window the menu parameter carries the control's identifier, which comes back in
    // the low word of WM_COMMAND. Controls left at -1 match no case in command().
    return ::CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
}

HWND button(HWND parent, const wchar_t* text, int id) {
    return make(parent, L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON, id);
}

// An auto check box flips its own mark before BN_CLICKED arrives, so command() can read the new
// state straight from the control.
HWND checkBox(HWND parent, const wchar_t* text, int id) {
    return make(parent, L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, id);
}

// SS_CENTERIMAGE centres the single line vertically, which keeps it level with the taller entry or
// button beside it.
HWND label(HWND parent, const wchar_t* text) {
    return make(parent, L"STATIC", text, SS_LEFT | SS_CENTERIMAGE);
}

// A group box is a sibling of the controls drawn inside it, not their parent. Their notifications
// therefore go straight to the main window, and layout() places them in the window's client
// coordinates.
HWND frame(HWND parent, const wchar_t* title) {
    return make(parent, L"BUTTON", title, BS_GROUPBOX);
}

// The function is looked up at run time because a direct import would keep the program from
// starting where user32.dll lacks it. The static keeps the result, so the lookup happens once.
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
    // Null where user32.dll does not export it; the return below then ignores dpi and takes the
    // system's value.
    static const auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    return forDpi != nullptr ? forDpi(index, dpi) : ::GetSystemMetrics(index);
}

// The window's size for a client area, with the frame and title of `dpi`.
void addFrame(RECT& client, DWORD style, UINT dpi) {
    using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto forDpi = reinterpret_cast<AdjustWindowRectExForDpiFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    // FALSE in both calls says that the window has no menu bar. The fallback measures the frame at
    // the system's dpi, whatever dpi was passed.
    if (forDpi != nullptr) {
        forDpi(&client, style, FALSE, 0, dpi);
    } else {
        ::AdjustWindowRectEx(&client, style, FALSE, 0);
    }
}

// Moves without repainting; layout() invalidates the whole window once after the last move.
void place(HWND control, int x, int y, int width, int height) {
    ::MoveWindow(control, x, y, width, height, FALSE);
}

}  // namespace

// Needs window_ and must run before applyDpi(), which sends the fonts to these handles and lays
// them out. Later calls only move and update the controls; none is created again.
void Win32StationView::createControls() {
    HWND w = window_;
    // Created in the order in which the keyboard focus moves through them; each
    // frame before its controls.
    frames[0] = frame(w, L"配置选项");
    ImageLabel = label(w, L"选择固件: ");
    // Read-only: the path changes through showControls(), never by typing. ES_AUTOHSCROLL lets a
    // path longer than the entry be scrolled.
    ImagePathEntry =
        make(w, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, -1, WS_EX_CLIENTEDGE);
    ImageOpenButton = button(w, L"选择固件...", kImageOpen);
    KeyLabel = label(w, L"公钥路径: ");
    SecurityKeyPathEntry =
        make(w, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, -1, WS_EX_CLIENTEDGE);
    SecurityKeyOpenButton = button(w, L"选择公钥...", kKeyOpen);
    EfuseConfButton = button(w, L"EfuseConf", kEfuseConf);
    EfuseWriteButton = button(w, L"写入Efuse", kEfuseWrite);
    BaudLabel = label(w, L"波特率: ");
    // CBS_DROPDOWNLIST allows no free text, so a selection is one of the entries that fillList()
    // put there.
    BaudrateList = make(w, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kBaudList);
    SecurityBootEnable = checkBox(w, L"SecurityBoot", kSecurityBoot);
    SecurityBootButton = button(w, L"安全加密...", kSecurityBootButton);

    frames[1] = frame(w, L"烧录保留区域");
    // WS_GROUP opens the radio group and BurnAll, without it, joins: checking one clears the
    // other, and the arrow keys move between them. The WS_GROUP on BurnRF ends the group, so keep
    // these three in this order.
    BurnXip = make(w, L"BUTTON", L"烧录XIP", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, kBurnXip);
    BurnAll = make(w, L"BUTTON", L"全部烧录", BS_AUTORADIOBUTTON, kBurnAll);
    BurnRF = make(w, L"BUTTON", L"保留RF校准", WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, kBurnRf);
    BurnMacAddr = checkBox(w, L"保留MAC地址", kBurnMac);
    BurnRaw = checkBox(w, L"保留用户数据区", kBurnRaw);
    ContinueBurn = checkBox(w, L"连续烧录", kContinueBurn);

    frames[2] = frame(w, L"烧录区域");
    for (int i = 0; i < GUI::UART_NUM; ++i) {
        PortRowControls& row = rows[static_cast<std::size_t>(i)];
        // Each row owns a block of ten identifiers. For i = 2 the base is 200 + 10 * 2 = 220: list
        // 220, open 221, read 222, canvas 223. command() divides the same way to get the row back.
        const int id = kRowBase + kRowStride * i;
        // The caption numbers the row from 1 and does not follow the port chosen in its list.
        row.label = label(w, (L"COM" + std::to_wstring(i + 1) + L": ").c_str());
        row.comboCOM =
            make(w, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, id + kRowCombo);
        row.OpenUartButton = button(w, L"打开", id + kRowOpen);
        row.DownloadProgressbar = createProgressCanvas(w, id + kRowCanvas);
        row.ReadBackButton = button(w, L"读取Flash", id + kRowRead);
        // SS_NOTIFY: the label sees the mouse, so its tooltip shows.
        row.StatusLabel =
            make(w, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOTIFY);
    }
    // A popup owned by the window rather than a child, so applyDpi()'s walk over the children does
    // not reach it. TTS_NOPREFIX shows an ampersand in a reason as it is.
    reasonTips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // One tooltip window serves all rows, with two tools per row: the status text and the canvas.
    for (const PortRowControls& row : rows) {
        for (HWND shown : {row.StatusLabel, row.DownloadProgressbar}) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof(tool);
            // TTF_IDISHWND makes uId a control's handle instead of a number, and TTF_SUBCLASS lets
            // the tooltip watch that control's mouse messages itself, with no relaying in the
            // message loop.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            // hwnd and uId together are the tool's key. showRowStatus() must pass the same pair,
            // or its text reaches no tool.
            tool.hwnd = w;
            tool.uId = reinterpret_cast<UINT_PTR>(shown);
            tool.lpszText = const_cast<wchar_t*>(L"");
            ::SendMessageW(reasonTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }

    frames[3] = frame(w, L"统计区域");
    StartDownloadButton = button(w, L"开始烧录", kStart);
    // The two counters get their green and red backgrounds in handle(), which recognises them by
    // handle when they ask for their colours.
    BurnSuccessLabel =
        make(w, L"STATIC", L"0", SS_CENTER | SS_CENTERIMAGE, -1, WS_EX_DLGMODALFRAME);
    BurnFailLabel = make(w, L"STATIC", L"0", SS_CENTER | SS_CENTERIMAGE, -1, WS_EX_DLGMODALFRAME);
    ResetButton = button(w, L"清除记录", kReset);
    DatabaseLabel = make(w, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, -1, 0);
}

// Takes 0 as "ask the window", which the constructor uses; WM_DPICHANGED passes the new value.
// Both fonts are replaced, sent to the controls, and then everything is placed again.
void Win32StationView::applyDpi(UINT dpi) {
    dpi_ = dpi != 0 ? dpi : dpiOf(window_);
    // The view owns both fonts, as createUiFont() leaves deletion to its caller. They are null on
    // the first call.
    if (font_ != nullptr) ::DeleteObject(font_);
    if (bigFont_ != nullptr) ::DeleteObject(bigFont_);
    font_ = createUiFont(9, dpi_);
    bigFont_ = createUiFont(20, dpi_);
    // Gives the normal font to all direct children; the start button gets the big one right after,
    // so that message has to follow the loop.
    for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::SendMessageW(StartDownloadButton, WM_SETFONT, reinterpret_cast<WPARAM>(bigFont_), FALSE);
    // Has to come last: it measures captions in font_ and bigFont_ and scales by dpi_, all set
    // above.
    layout();
}

// Works in two passes: first the widths that the captions need, then the frames from top to bottom
// with y as the running position. The window is finally sized around the result.
void Win32StationView::layout() {
    const FontMetrics m = fontMetrics(font_);
    // Pixel sizes here are written for 96 dpi. MulDiv rounds to the nearest: at 144 dpi 10 becomes
    // 15, at 120 dpi 5 becomes 6 (from 6.25).
    auto scaled = [this](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi_), 96); };
    const int height = m.lineHeight + scaled(8);  // a button's, an entry's, a list's
    const int gap = scaled(10);                   // between the columns of a frame
    const int rowGap = scaled(4);
    const int margin = scaled(5);
    const int inset = scaled(8);                                 // a frame's border to its controls
    const int box = metricAt(SM_CXMENUCHECK, dpi_) + scaled(6);  // a check box's square
    auto widthOf = [this](const std::wstring& text) { return textWidth(font_, text); };
    // The widest of the captions plus padding, but at least 75 scaled pixels. A button whose
    // caption changes must list all of them here, so that a switch of caption needs no new layout.
    auto buttonWidth = [&](std::initializer_list<const wchar_t*> captions) {
        int width = scaled(75);
        for (const wchar_t* caption : captions)
            width = std::max(width, widthOf(caption) + scaled(20));
        return width;
    };
    auto checkWidth = [&](std::initializer_list<const wchar_t*> captions) {
        int width = 0;
        for (const wchar_t* caption : captions) width = std::max(width, widthOf(caption) + box);
        return width;
    };
    // Room for 14 digits, the drop-down arrow, which is as wide as a scroll bar, and the borders.
    const int listWidth = m.digitWidth * 14 + metricAt(SM_CXVSCROLL, dpi_) + scaled(6);
    // The height given to a drop-down combo box includes its opened list. With a plain row height
    // there would be no room for the entries.
    const int listDrop = height * 10;

    // The widths each frame needs; every frame then takes the widest.
    const int labelWidth =
        std::max({widthOf(L"选择固件: "), widthOf(L"公钥路径: "), widthOf(L"波特率: ")});
    // Measured from copies of the captions, not from the controls, so a text changed in
    // createControls() has to be changed here too.
    const int configButton =
        buttonWidth({L"选择固件...", L"选择公钥...", L"安全加密...", L"写入Efuse"});
    const int entryWidth = m.digitWidth * 45;
    const int configWidth = labelWidth + gap + entryWidth + gap + configButton;

    // The columns are shared by the three lines of the frame, so each takes its widest caption
    // across those lines.
    const int modeColumn0 = checkWidth({L"烧录XIP", L"保留RF校准", L"连续烧录"});
    const int modeColumn1 = checkWidth({L"保留MAC地址"});
    const int modeColumn2 = checkWidth({L"全部烧录", L"保留用户数据区"});

    // One sample caption sets the label width for all rows, which keeps their lists aligned.
    const int comLabel = widthOf(L"COM8: ");
    const int openWidth = buttonWidth({L"打开", L"关闭"});
    const int canvasWidth = scaled(kCanvasWidth);
    const int canvasHeight = scaled(kCanvasHeight);
    const int readWidth = buttonWidth({L"读取Flash", L"读取中..."});
    const int statusWidth = m.digitWidth * kStatusChars;
    // Six controls in a row, hence five gaps.
    const int rowsWidth =
        comLabel + listWidth + openWidth + canvasWidth + readWidth + statusWidth + 5 * gap;

    const FontMetrics big = fontMetrics(bigFont_);
    const int startWidth = big.digitWidth * 38;
    const int startHeight = big.lineHeight * 2 + scaled(8);

    // The widest content decides for all four frames, so their right edges line up; narrower
    // content leaves space at its right.
    const int inner = std::max(
        {configWidth, modeColumn0 + modeColumn1 + modeColumn2 + 2 * gap, rowsWidth, startWidth});
    const int frameWidth = inner + 2 * inset;
    const int x0 = margin + inset;
    // The top of the frame being placed. Both lambdas below hold it by reference and closeFrame()
    // moves it on, so the blocks must run in the window's order and each end with closeFrame().
    int y = margin;
    // A frame from y down to its content's bottom; returns where its content starts.
    auto frameTop = [&](int index) {
        (void)index;
        // Skips the title line of the group box, which is drawn inside its own rectangle.
        return y + m.lineHeight + scaled(2);
    };
    // At 96 dpi, with y = 5 and content ending at 100, the frame is 100 + 8 - 5 = 103 high and the
    // next one starts at 100 + 8 + 4 = 112.
    auto closeFrame = [&](int index, int contentBottom) {
        place(frames[static_cast<std::size_t>(index)], margin, y, frameWidth,
              contentBottom + inset - y);
        y = contentBottom + inset + rowGap;
    };

    // Configuration: the two paths with their buttons, then the rate, SecurityBoot
    // and the eFuse buttons.
    {
        int top = frameTop(0);
        const int entryX = x0 + labelWidth + gap;
        const int buttonX = entryX + entryWidth + gap;
        // The check box stands right of the rate list, and the EfuseConf button starts at the same
        // x one line lower.
        const int checkX = entryX + listWidth + gap;
        place(ImageLabel, x0, top, labelWidth, height);
        place(ImagePathEntry, entryX, top, entryWidth, height);
        place(ImageOpenButton, buttonX, top, configButton, height);
        top += height + rowGap;
        place(KeyLabel, x0, top, labelWidth, height);
        place(SecurityKeyPathEntry, entryX, top, entryWidth, height);
        place(SecurityKeyOpenButton, buttonX, top, configButton, height);
        top += height + rowGap;
        place(BaudLabel, x0, top, labelWidth, height);
        place(BaudrateList, entryX, top, listWidth, listDrop);
        place(SecurityBootEnable, checkX, top, checkWidth({L"SecurityBoot"}), height);
        place(SecurityBootButton, buttonX, top, configButton, height);
        top += height + rowGap;
        place(EfuseConfButton, checkX, top, buttonWidth({L"EfuseConf"}), height);
        place(EfuseWriteButton, buttonX, top, configButton, height);
        closeFrame(0, top + height);
    }
    // Burn mode: the two radios, the three keep boxes, continuous burning.
    {
        int top = frameTop(1);
        const int x1 = x0 + modeColumn0 + gap;
        const int x2 = x1 + modeColumn1 + gap;
        place(BurnXip, x0, top, modeColumn0, height);
        // Placed in the third column, above the user data box; the middle column stays empty on
        // this line.
        place(BurnAll, x2, top, modeColumn2, height);
        top += height + rowGap;
        place(BurnRF, x0, top, modeColumn0, height);
        place(BurnMacAddr, x1, top, modeColumn1, height);
        place(BurnRaw, x2, top, modeColumn2, height);
        top += height + rowGap;
        place(ContinueBurn, x0, top, modeColumn0, height);
        closeFrame(1, top + height);
    }
    // The eight rows.
    {
        int top = frameTop(2) + scaled(4);
        // The canvas may be taller than a button, so the taller of the two sets the step from row
        // to row.
        const int rowHeight = std::max(height, canvasHeight);
        for (const PortRowControls& row : rows) {
            int x = x0;
            place(row.label, x, top, comLabel, rowHeight);
            x += comLabel + gap;
            place(row.comboCOM, x, top, listWidth, listDrop);
            x += listWidth + gap;
            place(row.OpenUartButton, x, top, openWidth, height);
            x += openWidth + gap;
            // Centred in the row: with a row of 30 and a canvas of 20 it sits 5 pixels down.
            place(row.DownloadProgressbar, x, top + (rowHeight - canvasHeight) / 2, canvasWidth,
                  canvasHeight);
            x += canvasWidth + gap;
            place(row.ReadBackButton, x, top, readWidth, height);
            x += readWidth + gap;
            place(row.StatusLabel, x, top, statusWidth, rowHeight);
            top += rowHeight + rowGap;
        }
        // The loop added one rowGap after the last row; it is taken off before the frame is
        // closed.
        closeFrame(2, top - rowGap + scaled(4));
    }
    // Statistics: the big start/stop button, the two counters, the clear button and
    // the database's state.
    {
        int top = frameTop(3);
        place(StartDownloadButton, x0, top, startWidth, startHeight);
        top += startHeight + rowGap + scaled(2);
        const int counterWidth = m.digitWidth * 8 + scaled(8);
        place(BurnSuccessLabel, x0, top, counterWidth, height);
        place(BurnFailLabel, x0 + counterWidth + gap, top, counterWidth, height);
        const int resetX = x0 + 2 * (counterWidth + gap);
        const int resetWidth = buttonWidth({L"清除记录"});
        place(ResetButton, resetX, top, resetWidth, height);
        const int databaseX = resetX + resetWidth + gap;
        // Takes what is left up to the content's right edge, which is x0 + inner.
        place(DatabaseLabel, databaseX, top, x0 + inner - databaseX, height);
        closeFrame(3, top + height);
    }

    // closeFrame() left y one rowGap below the last frame; that gap is swapped for the bottom
    // margin.
    RECT client{0, 0, frameWidth + 2 * margin, y - rowGap + margin};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
    // Grows the rectangle outward, so left and top turn negative. The outer size is therefore the
    // difference of the edges, not right and bottom alone: from -8 to 808 is 816 wide.
    addFrame(client, style, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

}  // namespace zn417::win32
