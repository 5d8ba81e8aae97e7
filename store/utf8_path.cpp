/*
 * Turns UTF-8 names into paths and back; on Windows both ways go through char8_t strings, which
 * std::filesystem takes as UTF-8 whatever the code page.
 */
#include "store/utf8_path.h"

namespace zn417 {

std::filesystem::path utf8Path(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);  // POSIX paths are bytes: nothing to convert
#endif
}

std::string pathText(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

}  // namespace zn417
