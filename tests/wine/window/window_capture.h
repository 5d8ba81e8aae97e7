#pragma once
// A window rendered into a bitmap as PrintWindow would, built for wine, whose
// WM_PRINT draws neither the frame nor the children: each control prints its client
// area into a bitmap of its own, the frame and title are drawn by the system's
// DrawEdge and DrawCaption.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace zn417::test {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // top row first, 0x00RRGGBB

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    // Draws `other` with its top-left corner at (x, y).
    void overlay(const Capture& other, int x, int y);
};

// The whole window, frame and title included.
Capture captureWindow(HWND window);
// Only the client area of a control (the canvas as its own paint draws it).
Capture captureClient(HWND control);

}  // namespace zn417::test
