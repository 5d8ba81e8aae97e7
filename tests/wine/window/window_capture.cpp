#include "wine/window/window_capture.h"

#include <cstring>

namespace zn417::test {

namespace {

// A 32-bit top-down DIB selected into a memory DC for the duration of `draw`.
template <typename Draw>
Capture render(int width, int height, Draw draw) {
    Capture capture;
    capture.width = width;
    capture.height = height;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    draw(dc);
    ::GdiFlush();
    capture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::memcpy(capture.pixels.data(), bits, capture.pixels.size() * 4);
    for (auto& p : capture.pixels) p &= 0xFFFFFF;
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return capture;
}

bool isGroupBox(HWND child) {
    wchar_t kind[16] = {};
    ::GetClassNameW(child, kind, 16);
    return ::lstrcmpiW(kind, L"Button") == 0 &&
           (::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// Where the window's client area starts, from the window's corner.
POINT clientOffset(HWND window) {
    RECT frame{};
    ::GetWindowRect(window, &frame);
    POINT client{0, 0};
    ::ClientToScreen(window, &client);
    return {client.x - frame.left, client.y - frame.top};
}

// The client area on the dialog colour, erased and printed as its paint would.
Capture printClient(HWND window) {
    RECT r{};
    ::GetClientRect(window, &r);
    return render(r.right, r.bottom, [&](HDC dc) {
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    });
}

// Each child into a bitmap of its own, with the origin at its corner: wine's
// controls clip their paint to their client rectangle taken as device coordinates,
// so a child printed into the whole window's bitmap at an offset draws nothing.
void printChildren(HWND parent, Capture& into, POINT origin) {
    // The frames first: the controls they hold are drawn over them.
    for (bool frames : {true, false}) {
        for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (!::IsWindowVisible(child) || isGroupBox(child) != frames) continue;
            RECT r{};
            ::GetWindowRect(child, &r);
            if ((::GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) {
                RECT edge{0, 0, r.right - r.left, r.bottom - r.top};
                into.overlay(render(edge.right, edge.bottom,
                                    [&](HDC dc) {
                                        ::FillRect(dc, &edge, ::GetSysColorBrush(COLOR_WINDOW));
                                        ::DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
                                    }),
                             r.left - origin.x, r.top - origin.y);
            }
            POINT client{0, 0};
            ::ClientToScreen(child, &client);
            into.overlay(printClient(child), client.x - origin.x, client.y - origin.y);
            printChildren(child, into, origin);
        }
    }
}

}  // namespace

void Capture::overlay(const Capture& other, int x, int y) {
    for (int row = 0; row < other.height; ++row)
        for (int column = 0; column < other.width; ++column) {
            const int tx = x + column, ty = y + row;
            if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
            pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(tx)] = other.at(column, row);
        }
}

Capture captureWindow(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const POINT client = clientOffset(window);
    // Wine prints no frame: the frame and the title bar are drawn as the system
    // draws them (DrawEdge, DrawCaption).
    Capture whole = render(r.right - r.left, r.bottom - r.top, [&](HDC dc) {
        RECT frame{0, 0, r.right - r.left, r.bottom - r.top};
        ::FillRect(dc, &frame, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
        RECT caption{client.x, client.x, frame.right - client.x,
                     client.x + ::GetSystemMetrics(SM_CYCAPTION)};
        if (caption.bottom <= client.y)
            ::DrawCaption(window, dc, &caption, DC_ACTIVE | DC_TEXT | DC_ICON | DC_GRADIENT);
    });
    whole.overlay(printClient(window), client.x, client.y);
    printChildren(window, whole, {r.left, r.top});
    return whole;
}

Capture captureClient(HWND control) {
    RECT r{};
    ::GetClientRect(control, &r);
    return render(r.right, r.bottom, [&](HDC dc) {
        ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    });
}

}  // namespace zn417::test
