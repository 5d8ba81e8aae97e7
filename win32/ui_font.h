#pragma once
// The window's font: "Microsoft YaHei UI" where the system has it, else an installed
// face that has the Chinese glyphs (an older Windows, wine on Linux), so that the
// Chinese captions never show as empty boxes.
#include <windows.h>

#include <string>

namespace zn417::win32 {

// The face the window uses, chosen once per process.
const std::wstring& uiFaceName();

// The face at `points` for a monitor of `dpi` dots per inch; the caller deletes it.
HFONT createUiFont(int points, UINT dpi);

// The width of `text` in `font`, in pixels.
int textWidth(HFONT font, const std::wstring& text);

// The font's line height and the width of a '0', in pixels.
struct FontMetrics {
    int lineHeight = 0;
    int digitWidth = 0;
};
FontMetrics fontMetrics(HFONT font);

}  // namespace zn417::win32
