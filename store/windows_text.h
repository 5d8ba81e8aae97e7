#pragma once
// Text at the Win32 boundary, for the *_win32.cpp files only: our strings are
// UTF-8, the system's wide calls take UTF-16.
#ifndef _WIN32
#error "windows_text.h is for Windows builds"
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace zn417 {

[[nodiscard]] inline std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              size);
    }
    return wide;
}

[[nodiscard]] inline std::string utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
    }
    return text;
}

// The system's message for a Win32 error code, in English where the system has it.
[[nodiscard]] inline std::string windowsErrorMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer != nullptr) {
        message = utf8FromWide(std::wstring_view(buffer, length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    if (message.empty()) message = "error " + std::to_string(error);
    return message;
}

}  // namespace zn417
