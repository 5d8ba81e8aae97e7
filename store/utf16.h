#pragma once
// UTF-8 <-> UTF-16 on every platform (the ODBC wide calls take UTF-16 also under
// unixODBC, where wchar_t is 32 bits). What does not decode becomes U+FFFD.
#include <string>
#include <string_view>

namespace zn417 {

[[nodiscard]] std::u16string utf16FromUtf8(std::string_view text);
[[nodiscard]] std::string utf8FromUtf16(std::u16string_view text);

}  // namespace zn417
