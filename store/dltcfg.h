#pragma once
// The tool's settings store, download_cfg.ini. Every value is text under a
// key of the section "Setting"; keys match without regard to case. One store
// lives for the whole run and is shared by the window and every job: each
// single read and each single write is atomic with respect to the others.
#include <array>
#include <concepts>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "store/ini_document.h"

namespace zn417 {

class DLTCFG {
  public:
    static constexpr std::string_view kFileName = "download_cfg.ini";
    static constexpr std::string_view kSection = "Setting";

    // The defaults, in the order of a newly created file.
    static const std::array<std::pair<std::string_view, std::string_view>, 19> DefaultCfgSetting;

    // Tag for a store that reads the file but never creates or writes it
    // (the command line): a missing or broken file gives the defaults, and a
    // broken one is reported by the caller through loadProblem(), not here.
    struct LoadOnly {};

    // download_cfg.ini in the working directory, created when missing.
    DLTCFG();
    // Another file (tests); created when missing.
    explicit DLTCFG(std::filesystem::path file);
    DLTCFG(LoadOnly, std::filesystem::path file = std::filesystem::path(kFileName));

    DLTCFG(const DLTCFG&) = delete;
    DLTCFG& operator=(const DLTCFG&) = delete;

    // The value of `name` in "Setting"; a key the file lacks reads as its
    // default, an unknown key as empty text.
    [[nodiscard]] std::string ReadCfgByName(std::string_view name) const;

    // Stores the value in memory (the file is not touched); a new key goes to
    // the end of the section. Numbers are stored in decimal ("115200").
    // Throws std::invalid_argument for a value holding a line break.
    void SetCfgByName(std::string_view name, std::string_view val);
    void SetCfgByName(std::string_view name, const char* val) {
        SetCfgByName(name, std::string_view(val));
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) void SetCfgByName(std::string_view name, T val) {
        SetCfgByName(name, std::string_view(std::to_string(val)));
    }
    void SetCfgByName(std::string_view name, bool val) = delete;  // say "1" or "0"

    // Writes the whole document to the file (temporary file and rename).
    // On failure prints the cause and returns false; the old file stays.
    [[nodiscard]] bool SaveAllCfg();
    // Writes a file holding only "Setting" with the defaults, in table order.
    [[nodiscard]] bool SaveDefaultCfg();

    // Snapshots, taken under the store's lock.
    [[nodiscard]] IniDocument Cfg() const;
    [[nodiscard]] IniSection CfgSetting() const;

    [[nodiscard]] const std::filesystem::path& path() const { return file_; }

    // Why the file could not be used when it was loaded (file, line and reason),
    // empty when it loaded or did not exist. The store then holds the defaults.
    [[nodiscard]] std::string loadProblem() const;
    // Where the unusable file was kept (empty when no copy was made).
    [[nodiscard]] std::filesystem::path keptCopy() const;

  private:
    DLTCFG(std::filesystem::path file, bool mayWrite);
    void load();
    void fallBackToDefaults(const std::string& problem, const std::string& bytes, bool haveBytes);
    [[nodiscard]] static IniDocument defaultDocument();

    std::filesystem::path file_;
    bool mayWrite_;
    mutable std::mutex lock_;
    IniDocument cfg_;
    std::string loadProblem_;
    std::filesystem::path keptCopy_;
};

}  // namespace zn417
