#pragma once
// The INI document of download_cfg.ini and quad_enable.ini: sections in file
// order, each with its keys in file order. Keys are kept lower-cased; section
// names keep their case and match with it. Comments are not kept.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zn417 {

// A text that the reader rejects; `line()` is the 1-based line of the fault.
class IniSyntaxError : public std::runtime_error {
  public:
    IniSyntaxError(std::size_t line, const std::string& what);
    [[nodiscard]] std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

class IniSection {
  public:
    using Entry = std::pair<std::string, std::string>;  // lower-cased key, value

    IniSection() = default;
    explicit IniSection(std::string name) : name_(std::move(name)) {}

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

    // Lookups lower-case the key first. nullptr when the key is absent.
    [[nodiscard]] const std::string* find(std::string_view key) const;
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Replaces the value of an existing key or appends the key at the end.
    // Throws std::invalid_argument for a key or value that would not read
    // back as written (line breaks, an empty key, '=' or ':' in the key, a
    // key that would read as a comment or a section).
    void set(std::string_view key, std::string_view value);

    bool operator==(const IniSection&) const = default;

  private:
    friend class IniDocument;
    std::string name_;
    std::vector<Entry> entries_;
};

class IniDocument {
  public:
    // Parses UTF-8 INI text (an optional byte-order mark is skipped; LF and
    // CR LF line ends). Throws IniSyntaxError naming the line for a key line
    // before the first section, a repeated key in a section, a repeated
    // section, text that is not UTF-8, and any other line that is neither a
    // section, a key line, a comment nor blank.
    [[nodiscard]] static IniDocument parse(std::string_view text);

    // Reads and parses a file. Throws std::system_error when it cannot be
    // read, IniSyntaxError (its text prefixed with the file name) when the
    // reader rejects it.
    [[nodiscard]] static IniDocument readFile(const std::filesystem::path& path);

    // The document as the tool writes it: "[name]", "key = value" lines, an
    // empty line after each section; lines end with lineEnd.
    [[nodiscard]] std::string toString(std::string_view lineEnd = "\n") const;

    // Writes the text with the platform's file line end (kFileLineEnd) through
    // a temporary file and a rename; throws
    // std::system_error and leaves the old file intact on failure.
    void writeFile(const std::filesystem::path& path) const;

    [[nodiscard]] const std::vector<IniSection>& sections() const { return sections_; }
    [[nodiscard]] const IniSection* section(std::string_view name) const;
    [[nodiscard]] IniSection* section(std::string_view name);
    // The section with this name, appended empty when absent.
    IniSection& addSection(std::string_view name);

    bool operator==(const IniDocument&) const = default;

  private:
    std::vector<IniSection> sections_;
};

}  // namespace zn417
