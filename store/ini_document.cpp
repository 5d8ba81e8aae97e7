/*
 * Reads INI text into sections of key and value pairs, lets callers look them up and change them,
 * and writes them back. Parsing checks the encoding of the whole text first and then goes line by
 * line, stopping at the first fault with its line number. Lookups rely on keys being stored
 * lower-cased, which both the parser and set() see to. Sections and entries sit in vectors
 * searched from the front, so file order survives a round trip, but adding one can invalidate
 * pointers handed out earlier.
 */
#include "store/ini_document.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>

#include "store/atomic_file.h"
#include "store/file_bytes.h"
#include "store/line_end.h"
#include "store/text_util.h"
#include "store/utf8.h"

namespace zn417 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kQuoteLimit = 60;

// A line quoted in an error, cut at a character boundary when long.
std::string quoted(std::string_view line) {
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
    // a literal + std::string temporary.
    std::string text = "'";
    if (line.size() > kQuoteLimit) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of a character. If a
        // three-byte character fills bytes 59 to 61, line[60] is a continuation byte, so the cut
        // moves to 59 and the whole character is dropped.
        std::size_t cut = kQuoteLimit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        text += line.substr(0, cut);
        text += "...";
    } else {
        text += line;
    }
    text += "'";
    return text;
}

[[noreturn]] void reject(std::size_t line, const std::string& what) {
    throw IniSyntaxError(line, "line " + std::to_string(line) + ": " + what);
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

IniSyntaxError::IniSyntaxError(std::size_t line, const std::string& what)
    : std::runtime_error(what), line_(line) {}

// The result points into the entry list: a later set() that appends a key may move the entries and
// leave it dangling.
const std::string* IniSection::find(std::string_view key) const {
    const std::string lower = asciiLower(key);
    for (const auto& [k, v] : entries_) {
        if (k == lower) return &v;
    }
    return nullptr;
}

void IniSection::set(std::string_view key, std::string_view value) {
    const std::string_view trimmed = trimBlanks(key);
    // The empty test must come first, as key.front() needs a character. The size comparison
    // refuses blanks around the key, which parse() would trim away, so the key would read back
    // differently.
    if (trimmed.empty() || trimmed.size() != key.size() ||
        key.find_first_of("=:") != std::string_view::npos || key.front() == '#' ||
        key.front() == ';' || key.front() == '[' || hasLineBreak(key)) {
        throw std::invalid_argument("unusable settings key " + quoted(key));
    }
    if (hasLineBreak(value)) {
        throw std::invalid_argument("the value of " + std::string(key) +
                                    " holds a line break and cannot be stored");
    }
    const std::string lower = asciiLower(key);
    for (auto& [k, v] : entries_) {
        if (k == lower) {
            v = value;
            return;
        }
    }
    // The key is stored lower-cased, as find() compares against that form without converting the
    // entries.
    entries_.emplace_back(lower, std::string(value));
}

IniDocument IniDocument::parse(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (const std::size_t bad = firstInvalidUtf8(text); bad != text.size()) {
        const auto breaks =
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
        reject(static_cast<std::size_t>(breaks) + 1, "the text is not UTF-8");
    }

    IniDocument doc;
    std::set<std::string, std::less<>> sectionNames;
    std::unordered_set<std::string> keysOfSection;
    // Points at the last element of doc.sections_. It is set again after every emplace_back,
    // because growing the vector may move the sections.
    IniSection* current = nullptr;
    std::size_t lineNo = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;

        // The split is at LF only, so the CR of a CR LF line end is still part of raw here.
        const std::string_view line = trimBlanks(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;

        if (line.front() == '[') {
            // The shortest section line is "[a]"; the length test refuses "[]" and a lone "[".
            // Blanks inside the brackets are kept as part of the name.
            if (line.size() < 3 || line.back() != ']') {
                reject(lineNo, "not a section line: " + quoted(line));
            }
            std::string name(line.substr(1, line.size() - 2));
            if (!sectionNames.insert(name).second) {
                reject(lineNo, "section [" + name + "] appears a second time");
            }
            doc.sections_.emplace_back(std::move(name));
            current = &doc.sections_.back();
            // Keys need to be unique only within their section, so the set starts afresh while
            // sectionNames covers the whole document.
            keysOfSection.clear();
            continue;
        }

        // The first separator of either kind splits the line; later ones belong to the value.
        // "a:b=c" gives key "a" with value "b=c".
        const std::size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos) {
            reject(lineNo, "neither a section, a comment nor a key line: " + quoted(line));
        }
        const std::string_view key = trimBlanks(line.substr(0, separator));
        if (key.empty()) reject(lineNo, "key missing before " + quoted(line.substr(separator, 1)));
        if (current == nullptr) reject(lineNo, "key line before the first section");
        std::string lower = asciiLower(key);
        if (!keysOfSection.insert(lower).second) {
            reject(lineNo,
                   "key '" + lower + "' appears a second time in section [" + current->name_ + "]");
        }
        current->entries_.emplace_back(std::move(lower),
                                       std::string(trimBlanks(line.substr(separator + 1))));
    }
    return doc;
}

IniDocument IniDocument::readFile(const std::filesystem::path& path) {
    const std::string bytes = readFileBytes(path);
    try {
        return parse(bytes);
    } catch (const IniSyntaxError& e) {
        // Thrown anew to put the path in front of the text, while the line number is carried over.
        throw IniSyntaxError(e.line(), path.string() + ": " + e.what());
    }
}

std::string IniDocument::toString(std::string_view lineEnd) const {
    std::string out;
    for (const IniSection& section : sections_) {
        out += '[';
        out += section.name_;
        out += ']';
        out += lineEnd;
        for (const auto& [key, value] : section.entries_) {
            out += key;
            out += " = ";
            out += value;
            out += lineEnd;
        }
        out += lineEnd;
    }
    return out;
}

void IniDocument::writeFile(const std::filesystem::path& path) const {
    writeFileAtomically(path, toString(kFileLineEnd));
}

const IniSection* IniDocument::section(std::string_view name) const {
    for (const IniSection& s : sections_) {
        if (s.name_ == name) return &s;
    }
    return nullptr;
}

IniSection* IniDocument::section(std::string_view name) {
    for (IniSection& s : sections_) {
        if (s.name_ == name) return &s;
    }
    return nullptr;
}

// The reference returned is good only until another section is added, since that may move the
// vector's elements. An existing name is returned before the checks, so they apply to new names
// only.
IniSection& IniDocument::addSection(std::string_view name) {
    if (IniSection* existing = section(name)) return *existing;
    if (name.empty() || hasLineBreak(name)) {
        throw std::invalid_argument("unusable section name " + quoted(name));
    }
    return sections_.emplace_back(std::string(name));
}

}  // namespace zn417
