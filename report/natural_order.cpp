#include "report/natural_order.h"

namespace zn417 {

namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digit run at `at`, leading zeros skipped.
std::string_view digitRun(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == '0' && at + 1 < text.size() &&
           isDecimalDigit(text[at + 1]))
        ++at;
    const std::size_t start = at;
    while (at < text.size() && isDecimalDigit(text[at])) ++at;
    return text.substr(start, at - start);
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDecimalDigit(a[i]) && isDecimalDigit(b[j])) {
            std::string_view x = digitRun(a, i);
            std::string_view y = digitRun(b, j);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;  // equal by value ("COM01", "COM1"): a strict order all the same
}

}  // namespace zn417
