#pragma once
// A window class of this program: registered once per process, the arrow cursor,
// the given background (none: the window paints all of it).
#include <windows.h>

namespace zn417::win32 {

void registerWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background = nullptr);

}  // namespace zn417::win32
