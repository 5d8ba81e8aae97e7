/*
 * Puts the window's boxes and file choosers on the system's own dialogs, converting UTF-8 to wide
 * text on the way in and paths back on the way out. Both choosers share choose(), which differs
 * for opening and saving only in flags, default extension and the call made. The calls block until
 * the operator answers.
 */
#include "win32/operator_prompts.h"

#include <commdlg.h>

#include "store/windows_text.h"

namespace zn417::win32 {

namespace {

// Room for the longest path Windows takes.
constexpr std::size_t kPathRoom = 32768;

// The zero-filled buffer is both input and output: its empty start means no file name is
// suggested.
std::optional<std::string> choose(HWND owner, const std::vector<std::string>& filters, bool save) {
    const std::wstring filter = chooserFilter(filters);
    std::wstring path(kPathRoom, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    // The settings and the record live in the working folder: the chooser keeps it.
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (save) {
        // Saving asks before replacing a file and adds "bin" to a name typed without an extension;
        // opening accepts existing files only.
        dialog.Flags |= OFN_OVERWRITEPROMPT;
        dialog.lpstrDefExt = L"bin";
    } else {
        dialog.Flags |= OFN_FILEMUSTEXIST;
    }
    const BOOL chosen = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
    // False on cancel and also when the dialog fails, so both reach the caller as no choice.
    if (!chosen) return std::nullopt;
    // The buffer still has its full length; the path ends at the first NUL.
    path.resize(path.find(L'\0'));
    if (path.empty()) return std::nullopt;
    return utf8FromWide(path);
}

}  // namespace

UINT messageBoxStyle(const Box& box) {
    UINT style = MB_APPLMODAL;
    switch (box.icon) {
        case Box::Icon::Error:
            style |= MB_ICONERROR;
            break;
        case Box::Icon::Information:
            style |= MB_ICONINFORMATION;
            break;
        case Box::Icon::Warning:
            style |= MB_ICONWARNING;
            break;
        case Box::Icon::Question:
            style |= MB_ICONQUESTION;
            break;
    }
    style |= box.buttons == Box::Buttons::YesNo ? MB_YESNO | MB_DEFBUTTON2 : MB_OK;
    return style;
}

// "BIN (*.bin)" keeps its whole text as the name and yields "*.bin" as its pattern. A filter
// without a usable pair of parentheses falls back to "*" and so becomes "*.*".
std::wstring chooserFilter(const std::vector<std::string>& filters) {
    std::wstring text;
    for (const auto& filter : filters) {
        const auto open = filter.find('(');
        const auto close = filter.rfind(')');
        std::string patterns = "*";
        if (open != std::string::npos && close != std::string::npos && close > open)
            patterns = filter.substr(open + 1, close - open - 1);
        if (patterns == "*") patterns = "*.*";
        text += wideFromUtf8(filter);
        text += L'\0';
        text += wideFromUtf8(patterns);
        text += L'\0';
    }
    text += L'\0';
    return text;
}

bool SystemPrompts::showBox(HWND owner, const Box& box) {
    const int answer = ::MessageBoxW(owner, wideFromUtf8(box.text).c_str(),
                                     wideFromUtf8(box.title).c_str(), messageBoxStyle(box));
    // A box with only Ok returns IDOK even when closed by Escape, so false means No or a box that
    // could not be shown.
    return answer == IDOK || answer == IDYES;
}

std::optional<std::string> SystemPrompts::chooseOpenFile(HWND owner,
                                                         const std::vector<std::string>& filters) {
    return choose(owner, filters, false);
}

std::optional<std::string> SystemPrompts::chooseSaveFile(HWND owner,
                                                         const std::vector<std::string>& filters) {
    return choose(owner, filters, true);
}

}  // namespace zn417::win32
