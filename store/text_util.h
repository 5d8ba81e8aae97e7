#pragma once
// Small text helpers shared by the file readers.
#include <string>
#include <string_view>

namespace zn417 {

[[nodiscard]] inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

[[nodiscard]] inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Keys match without regard to case; only ASCII letters fold.
[[nodiscard]] inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text as one line: a console or result line quotes reasons that may carry line
// breaks from outside (a server's message, a chip's bytes), and a second line would
// read as a line of its own to a script or an operator.
[[nodiscard]] inline std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace zn417
