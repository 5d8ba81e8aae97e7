#pragma once
// A port's progress bar as a window of its own: a 200 x 22 canvas on which the bar
// is drawn as rectangles, 2 pixels a percent, from (2, 2). Blue shows progress (10
// to 90 only), red a failure (over the whole bar, whatever it reached), green a success; the empty
// bar is white. On a monitor above 96 dpi the canvas is drawn at 200 x 22 and stretched.
#include <windows.h>

#include "station/station_view.h"

namespace zn417::win32 {

constexpr int kCanvasWidth = 200;
constexpr int kCanvasHeight = 22;

// A canvas child window of `parent`, showing the empty bar.
HWND createProgressCanvas(HWND parent, int id);

// Progress values below 10 and above 90 leave the bar as it is.
void showBar(HWND canvas, const RowBar& bar);
RowBar shownBar(HWND canvas);

// Draws `bar` at 200 x 22 into `dc` from its origin.
void paintBar(HDC dc, const RowBar& bar);

}  // namespace zn417::win32
