/*
 * Registers a window class unless its name is already known, so a repeat call with another
 * procedure or background changes nothing.
 */
#include "win32/window_class.h"

namespace zn417::win32 {

void registerWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW kind{};
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &kind)) return;
    kind = {};
    kind.cbSize = sizeof(kind);
    kind.lpfnWndProc = procedure;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    // The null instance selects a shared system cursor, which needs no destroying.
    kind.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    kind.hbrBackground = background;
    kind.lpszClassName = name;
    ::RegisterClassExW(&kind);
}

}  // namespace zn417::win32
