/*
 * Picks one installed face that can show simplified Chinese, makes fonts from it for a given dpi
 * and measures text for the layouts. The face is chosen on first use and kept for the whole run.
 * Measuring borrows the screen's device context and selects the former font back before releasing
 * it.
 */
#include "win32/ui_font.h"

#include <array>
#include <set>

namespace zn417::win32 {

namespace {

int CALLBACK collectFace(const LOGFONTW* font, const TEXTMETRICW* /*metrics*/, DWORD /*type*/,
                         LPARAM faces) {
    // '@' faces are the vertical variants of the same font.
    if (font->lfFaceName[0] != L'@')
        reinterpret_cast<std::set<std::wstring>*>(faces)->insert(font->lfFaceName);
    // Nonzero keeps the enumeration going. A face may be reported several times, once per style,
    // and the set merges these.
    return 1;
}

std::wstring chooseFace() {
    // Every face that has the simplified Chinese character set.
    std::set<std::wstring> faces;
    // The face name stays empty, which asks for the fonts of every name that have this character
    // set.
    LOGFONTW wanted{};
    wanted.lfCharSet = GB2312_CHARSET;
    HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(screen, &wanted, collectFace, reinterpret_cast<LPARAM>(&faces), 0);
    ::ReleaseDC(nullptr, screen);
    const std::array<const wchar_t*, 6> preferred = {
        L"Microsoft YaHei UI",  L"Microsoft YaHei",  L"SimSun",
        L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback"};
    for (const wchar_t* face : preferred)
        if (faces.count(face) != 0) return face;
    // None of the preferred faces is installed: the first in the set's sorted order is taken.
    if (!faces.empty()) return *faces.begin();
    // None listed: the system's font mapper picks the nearest face.
    return L"Microsoft YaHei UI";
}

}  // namespace

const std::wstring& uiFaceName() {
    static const std::wstring face = chooseFace();
    return face;
}

HFONT createUiFont(int points, UINT dpi) {
    LOGFONTW font{};
    // A negative height asks for the character height without internal leading. 9 points give 9 *
    // 96 / 72 = 12 pixels at 96 dpi and 18 at 144 dpi.
    font.lfHeight = -::MulDiv(points, static_cast<int>(dpi), 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring& face = uiFaceName();
    // copy() writes no terminator; stopping one short keeps the zero from the initialiser as the
    // end.
    face.copy(font.lfFaceName, LF_FACESIZE - 1);
    return ::CreateFontIndirectW(&font);
}

int textWidth(HFONT font, const std::wstring& text) {
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, font);
    SIZE size{};
    ::GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return size.cx;
}

FontMetrics fontMetrics(HFONT font) {
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    SIZE digit{};
    ::GetTextExtentPoint32W(screen, L"0", 1, &digit);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return {static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading),
            static_cast<int>(digit.cx)};
}

}  // namespace zn417::win32
