/*
 * Each canvas window owns a heap copy of its RowBar, created and deleted with the window and
 * reached through its user data. showBar changes that copy and invalidates the window; the later
 * paint reads it, draws it at the fixed size in a memory bitmap and stretches that onto the client
 * area. paintBar knows nothing of windows, so it can draw into any device context.
 */
#include "win32/progress_canvas.h"

#include <algorithm>

#include "win32/window_class.h"

namespace zn417::win32 {

namespace {

constexpr wchar_t kCanvasClass[] = L"ZN417ProgressCanvas";

// Null before WM_NCCREATE has stored the bar and after WM_NCDESTROY has cleared it, so readers
// check for it.
RowBar* barOf(HWND canvas) {
    return reinterpret_cast<RowBar*>(::GetWindowLongPtrW(canvas, GWLP_USERDATA));
}

// The bar drawn at 200 x 22 in a bitmap, stretched onto the client area.
void paintScaled(HWND canvas, HDC dc) {
    RECT client{};
    ::GetClientRect(canvas, &client);
    HDC memory = ::CreateCompatibleDC(dc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, kCanvasWidth, kCanvasHeight);
    // The former bitmap is kept to be selected back at the end, as a bitmap still selected into a
    // context cannot be deleted.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    const RowBar* bar = barOf(canvas);
    paintBar(memory, bar != nullptr ? *bar : RowBar{});
    ::StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, kCanvasWidth, kCanvasHeight,
                 SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
}

LRESULT CALLBACK canvasProc(HWND canvas, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Goes on to the default handling, whose result lets the creation continue.
        case WM_NCCREATE:
            ::SetWindowLongPtrW(canvas, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new RowBar{}));
            break;
        case WM_NCDESTROY:
            delete barOf(canvas);
            ::SetWindowLongPtrW(canvas, GWLP_USERDATA, 0);
            break;
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(canvas, &paint);
            paintScaled(canvas, dc);
            ::EndPaint(canvas, &paint);
            return 0;
        }
        // The caller brings its own device context in wParam, so there is no BeginPaint here.
        case WM_PRINTCLIENT:
            paintScaled(canvas, reinterpret_cast<HDC>(wParam));
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(canvas, message, wParam, lParam);
}

}  // namespace

HWND createProgressCanvas(HWND parent, int id) {
    registerWindowClass(kCanvasClass, canvasProc);
    return ::CreateWindowExW(
        0, kCanvasClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, kCanvasWidth, kCanvasHeight, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

void showBar(HWND canvas, const RowBar& bar) {
    RowBar* shown = barOf(canvas);
    if (shown == nullptr) return;
    // Returns before the state is stored: a progress of 5 after an error leaves the bar red, and
    // the first value from 10 to 90 turns it blue.
    if (bar.state == RowBar::State::Progress && (bar.value < 10 || bar.value > 90)) return;
    *shown = bar;
    if (bar.state == RowBar::State::Finish) shown->value = 100;
    ::InvalidateRect(canvas, nullptr, FALSE);
}

RowBar shownBar(HWND canvas) {
    const RowBar* bar = barOf(canvas);
    return bar != nullptr ? *bar : RowBar{};
}

void paintBar(HDC dc, const RowBar& bar) {
    const RECT all{0, 0, kCanvasWidth, kCanvasHeight};
    HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    ::FillRect(dc, &all, white);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    // A rectangle from corner (2, 2) to corner (x2, 22) with a one-pixel outline on
    // the corner pixels; the far corner is held to the canvas's last pixel, so a
    // full or empty bar shows all four edges.
    auto rectangle = [dc](int x2, COLORREF fill) {
        HBRUSH brush = ::CreateSolidBrush(fill);
        HGDIOBJ oldBrush = ::SelectObject(dc, brush);
        // Rectangle leaves out its right and bottom edges, hence right + 1 and a last row of 21.
        // At 50 percent x2 is 100 and the outline ends on column 100; a full bar is held to column
        // 199; a value of 0 is raised to column 2, so the rectangle never turns inside out.
        const int right = std::max(2, std::min(x2, kCanvasWidth - 1));
        ::Rectangle(dc, 2, 2, right + 1, kCanvasHeight);
        ::SelectObject(dc, oldBrush);
        ::DeleteObject(brush);
    };
    // The white frame comes first, so the part that progress has not reached stays outlined.
    rectangle(kCanvasWidth, RGB(255, 255, 255));
    switch (bar.state) {
        case RowBar::State::Empty:
            break;
        case RowBar::State::Progress:
            rectangle(2 * bar.value, RGB(0, 0, 255));
            break;
        case RowBar::State::Error:  // red over the whole bar, whatever it reached
            rectangle(kCanvasWidth, RGB(255, 0, 0));
            break;
        case RowBar::State::Finish:
            rectangle(kCanvasWidth, RGB(0, 255, 0));
            break;
    }
    ::SelectObject(dc, oldPen);
}

}  // namespace zn417::win32
