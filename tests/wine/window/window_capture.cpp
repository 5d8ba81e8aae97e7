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

void printChildren(HWND parent, HDC dc, POINT origin) {
    // The frames first: the controls they hold are drawn over them.
    for (bool frames : {true, false}) {
        for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (!::IsWindowVisible(child) || isGroupBox(child) != frames) continue;
            // Its frame (an entry's sunken edge) at the window's corner, then its
            // client area at the client's, each clipped to itself as a paint is: an
            // erase fills all that the DC lets it.
            RECT r{};
            ::GetWindowRect(child, &r);
            RECT inside{};
            ::GetClientRect(child, &inside);
            POINT client{0, 0};
            ::ClientToScreen(child, &client);
            POINT old{};
            ::SetViewportOrgEx(dc, r.left - origin.x, r.top - origin.y, &old);
            ::SelectClipRgn(dc, nullptr);
            ::IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
            ::SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT);
            ::SetViewportOrgEx(dc, client.x - origin.x, client.y - origin.y, nullptr);
            ::SelectClipRgn(dc, nullptr);
            ::IntersectClipRect(dc, 0, 0, inside.right, inside.bottom);
            ::SendMessageW(child, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            ::SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
            ::SelectClipRgn(dc, nullptr);
            ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
            printChildren(child, dc, origin);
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
    return render(r.right - r.left, r.bottom - r.top, [&](HDC dc) {
        ::SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc),
                       PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
        // What a window's paint leaves clipped is no limit for the next one.
        ::SelectClipRgn(dc, nullptr);
        printChildren(window, dc, {r.left, r.top});
    });
}

Capture captureClient(HWND control) {
    RECT r{};
    ::GetClientRect(control, &r);
    return render(r.right, r.bottom, [&](HDC dc) {
        ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    });
}

}  // namespace zn417::test
