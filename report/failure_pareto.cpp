/*
 * Groups failures under a kind or a normalised reason and ranks the groups by count. add() asks
 * storedFailureKind() for the kind; only when that gives other does normalisedReason() build the
 * text that serves as the key. Each group in byReason_ gathers its count and one example, and
 * pareto() reads the groups without changing them, so more failures may be added afterwards.
 * normalisedReason() walks the text once from left to right and hands words to appendWord().
 */
#include "report/failure_pareto.h"

#include <algorithm>
#include <map>

#include "store/failure.h"
#include "store/trace_line.h"

namespace zn417 {

namespace {

constexpr std::size_t kMaxReason = 160;
constexpr std::size_t kMaxExample = 300;
constexpr std::string_view kEllipsis = "…";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Cut at about `size` bytes, never inside a UTF-8 sequence, "…" added when cut.
std::string shortened(std::string text, std::size_t size) {
    // Past this check size is below text.size(), so text[size] exists: it is the first byte
    // dropped, and stepping back while it is a continuation byte puts the cut between whole
    // characters. The ellipsis comes on top of size.
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    text.resize(size);
    return text + std::string(kEllipsis);
}

// aa:bb:cc:dd:ee:ff (or with "-") at `at`, not inside a longer word.
bool macAt(std::string_view s, std::size_t at) {
    constexpr std::size_t kMacText = 17;
    if (at + kMacText > s.size() || (at > 0 && isAlnum(s[at - 1]))) return false;
    if (at + kMacText < s.size() && isAlnum(s[at + kMacText])) return false;
    const char separator = s[at + 2];
    if (separator != ':' && separator != '-') return false;
    for (std::size_t k = 0; k < 6; ++k) {
        if (!isHex(s[at + 3 * k]) || !isHex(s[at + 3 * k + 1])) return false;
        if (k < 5 && s[at + 3 * k + 2] != separator) return false;
    }
    return true;
}

// A run of letters and digits: "#" when it is a number (0x..., or hex digits with a
// digit among them), otherwise each digit run as "#".
void appendWord(std::string_view word, std::string& out) {
    const bool hexPrefix = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    std::string_view digits = hexPrefix ? word.substr(2) : word;
    // Hex letters alone are no number: "bad" stays as it is, "1a00" becomes "#", and "COM12"
    // becomes "COM#" through the loop below.
    const bool number = std::all_of(digits.begin(), digits.end(), isHex) &&
                        (hexPrefix || std::any_of(digits.begin(), digits.end(), isDigit));
    if (number) {
        out += '#';
        return;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (!isDigit(word[i])) {
            out += word[i];
        } else if (i == 0 || !isDigit(word[i - 1])) {
            out += '#';
        }
    }
}

}  // namespace

std::string normalisedReason(std::string_view reason) {
    std::string out;
    std::size_t i = 0;
    // Running until the output exceeds the limit, rather than just reaches it, lets shortened()
    // see that there was more text.
    while (i < reason.size() && out.size() <= kMaxReason) {
        const char c = reason[i];
        if (c == '"') {
            // Without a closing quote the rest of the reason counts as quoted.
            const std::size_t close = reason.find('"', i + 1);
            out += '"';  // appended piece by piece: GCC 12 at -O3 misreads `"x" + text`
            out += kEllipsis;
            out += '"';
            i = close == std::string_view::npos ? reason.size() : close + 1;
        } else if (macAt(reason, i)) {
            // The address is looked for before the word branch, which would otherwise take its
            // first pair as a word.
            out += kEllipsis;
            i += 17;
        } else if (isAlnum(c)) {
            std::size_t end = i;
            while (end < reason.size() && isAlnum(reason[end])) ++end;
            appendWord(reason.substr(i, end - i), out);
            i = end;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) return "(no reason given)";
    return shortened(std::move(out), kMaxReason);
}

namespace {

// A kind's text as the report names it: "…" where its values stand.
std::string kindText(FailureKind kind) {
    std::string text(failureKindEnglish(kind));
    // The loop ends because the ellipsis put in holds no "{}".
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
        text.replace(at, 2, kEllipsis);
    return text;
}

}  // namespace

void ParetoBuilder::add(std::string_view kind, std::string_view reason, long count,
                        std::int64_t latestUtc) {
    TraceEntry failed;
    failed.reason = std::string(reason);
    const FailureKind counted = storedFailureKind(kind, failed);
    const bool known = counted != FailureKind::other;
    const std::string name(failureKindName(counted));
    const std::string text = known ? kindText(counted) : normalisedReason(reason);
    Reason& r = byReason_[known ? name : "\x01" + text];  // kinds apart from the texts
    // operator[] creates a missing group with count 0, so its texts are filled in here.
    if (r.count == 0) {
        r.reason = text;
        r.kind = name;
    }
    // On equal times the greater text wins, whichever row came first.
    if (r.count == 0 || latestUtc > r.latestUtc ||
        (latestUtc == r.latestUtc && reason > std::string_view(r.example))) {
        r.latestUtc = latestUtc;
        r.example = shortened(std::string(reason), kMaxExample);
    }
    r.count += count;
}

FailurePareto ParetoBuilder::pareto(std::size_t listed) const {
    FailurePareto pareto;
    std::vector<ReasonCount> reasons;
    for (const auto& [key, reason] : byReason_) {
        reasons.push_back({reason.reason, reason.kind, reason.count, reason.example});
        pareto.failures += reason.count;
    }
    // Groups with equal counts keep the map's key order.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    // Summed before the resize below discards them; with 30 groups and listed at 25, otherReasons
    // becomes 5.
    for (std::size_t k = listed; k < reasons.size(); ++k) {
        pareto.otherFailures += reasons[k].count;
        ++pareto.otherReasons;
    }
    // The check keeps resize() from adding empty entries when fewer groups exist.
    if (reasons.size() > listed) reasons.resize(listed);
    pareto.reasons = std::move(reasons);
    return pareto;
}

}  // namespace zn417
