/*
 * Keeps the settings document in memory and moves it to and from its file. Construction loads the
 * file, or takes the built-in table when the file is missing or unusable, so later calls have a
 * "Setting" section to work on. Reads and changes use the memory copy under one lock; a change
 * reaches the disk only through SaveAllCfg. File errors on loading and saving end as a stored
 * problem, a warning or a false result rather than as an exception.
 */
#include "store/dltcfg.h"

#include <system_error>

#include "store/atomic_file.h"
#include "store/console.h"
#include "store/file_bytes.h"
#include "store/line_end.h"
#include "store/text_util.h"

namespace zn417 {

// A new entry needs the count 19 raised here and in the header.
const std::array<std::pair<std::string_view, std::string_view>, 19> DLTCFG::DefaultCfgSetting = {{
    {"SetBaudrate", "921600"},  {"SetContinueBurn", "0"}, {"SetUserMac", "0"},
    {"SetFWPath", ""},          {"SetSecKeyPath", ""},    {"SetEnableSecBoot", "0"},
    {"SetBurnAll", "1"},        {"SetBurnBl", "0"},       {"SetBurnFota", "0"},
    {"SetBurnRf", "0"},         {"SetBurnMac", "0"},      {"SetBurnPad", "0"},
    {"SetBurnBlinf", "0"},      {"SetBurnRaw", "0"},      {"SetBurnMain", "0"},
    {"SetBurnFs", "0"},         {"SetFlashQE", ""},       {"logging", "20"},
    {"BinFileSize", "2097152"},
}};

DLTCFG::DLTCFG() : DLTCFG(std::filesystem::path(kFileName), true) {}

DLTCFG::DLTCFG(std::filesystem::path file) : DLTCFG(std::move(file), true) {}

DLTCFG::DLTCFG(LoadOnly, std::filesystem::path file) : DLTCFG(std::move(file), false) {}

DLTCFG::DLTCFG(std::filesystem::path file, bool mayWrite)
    : file_(std::move(file)), mayWrite_(mayWrite) {
    // Runs without the lock, as no other thread can know the object during construction.
    load();
}

IniDocument DLTCFG::defaultDocument() {
    IniDocument doc;
    IniSection& setting = doc.addSection(kSection);
    for (const auto& [key, value] : DefaultCfgSetting) setting.set(key, value);
    return doc;
}

void DLTCFG::load() {
    const std::string name = file_.filename().string();
    std::error_code ec;
    // Only a file reported as absent takes this branch. Other trouble, such as a folder without
    // access, goes on to the read below, which reports the cause.
    if (std::filesystem::status(file_, ec).type() == std::filesystem::file_type::not_found) {
        consoleLine("[Errno 1] No such file or directory: '" + name + "'");
        if (!mayWrite_) {
            consoleLine("using the default settings");
            cfg_ = defaultDocument();
            return;
        }
        // When the file cannot be created, the defaults serve from memory and loadProblem_ stays
        // empty. When it can, the code goes on and reads the new file like any other.
        if (!SaveDefaultCfg()) {
            cfg_ = defaultDocument();
            return;
        }
        consoleLine("create default " + name);
    }

    std::string bytes;
    try {
        bytes = readFileBytes(file_);
    } catch (const std::system_error& e) {
        fallBackToDefaults(e.what(), bytes, false);
        return;
    }
    try {
        IniDocument doc = IniDocument::parse(bytes);
        // Valid syntax is not enough: without the section, lookups would quietly give defaults and
        // nobody would learn why.
        if (doc.section(kSection) == nullptr) {
            fallBackToDefaults(file_.string() + ": no section [" + std::string(kSection) + "]",
                               bytes, true);
            return;
        }
        cfg_ = std::move(doc);
    } catch (const IniSyntaxError& e) {
        fallBackToDefaults(file_.string() + ": " + e.what(), bytes, true);
    }
}

// Puts the defaults in force before trying the backup, so the store works even if the copy fails.
// The copy matters because the next SaveAllCfg replaces the unusable file. haveBytes tells an
// empty file, whose content was read, from a read that failed and leaves only a file copy to try.
void DLTCFG::fallBackToDefaults(const std::string& problem, const std::string& bytes,
                                bool haveBytes) {
    // One warning line that the operator sees, whatever happens to console lines. A
    // load-only store (the command line) leaves the report to its caller, which
    // refuses to work with the file (loadProblem()).
    cfg_ = defaultDocument();
    loadProblem_ = problem;
    if (!mayWrite_) return;
    std::filesystem::path backup = file_;
    backup += ".bak";
    try {
        if (haveBytes) {
            writeFileAtomically(backup, bytes);
        } else {
            std::filesystem::copy_file(file_, backup,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        keptCopy_ = backup;
        consoleWarning(problem + "; the unusable file is kept as " + backup.string() +
                       "; using the default settings");
    } catch (const std::exception& e) {
        consoleWarning(problem + "; cannot keep a copy of the unusable file (" + e.what() +
                       "); using the default settings");
    }
}

std::string DLTCFG::loadProblem() const {
    std::lock_guard guard(lock_);
    return loadProblem_;
}

std::filesystem::path DLTCFG::keptCopy() const {
    std::lock_guard guard(lock_);
    return keptCopy_;
}

std::string DLTCFG::ReadCfgByName(std::string_view name) const {
    {
        std::lock_guard guard(lock_);
        if (const IniSection* setting = cfg_.section(kSection)) {
            // A key present with empty text returns that empty text; only an absent key goes on to
            // the defaults.
            if (const std::string* value = setting->find(name)) return *value;
        }
    }
    const std::string lower = asciiLower(name);
    for (const auto& [key, value] : DefaultCfgSetting) {
        if (asciiLower(key) == lower) return std::string(value);
    }
    return {};
}

void DLTCFG::SetCfgByName(std::string_view name, std::string_view val) {
    std::lock_guard guard(lock_);
    cfg_.addSection(kSection).set(name, val);
}

bool DLTCFG::SaveAllCfg() {
    std::string text;
    {
        std::lock_guard guard(lock_);
        // Formats under the lock but writes after releasing it, so jobs can read settings while
        // the disk is busy.
        text = cfg_.toString(kFileLineEnd);
    }
    try {
        writeFileAtomically(file_, text);
        return true;
    } catch (const std::exception& e) {
        consoleWarning(std::string("settings not saved: ") + e.what() + "; the file is unchanged");
        return false;
    }
}

bool DLTCFG::SaveDefaultCfg() {
    try {
        // Writes a fresh document; the values in memory stay as they are.
        writeFileAtomically(file_, defaultDocument().toString(kFileLineEnd));
        return true;
    } catch (const std::exception& e) {
        consoleWarning(std::string("default settings not saved: ") + e.what());
        return false;
    }
}

IniDocument DLTCFG::Cfg() const {
    std::lock_guard guard(lock_);
    return cfg_;
}

IniSection DLTCFG::CfgSetting() const {
    std::lock_guard guard(lock_);
    if (const IniSection* setting = cfg_.section(kSection)) return *setting;
    return IniSection(std::string(kSection));
}

}  // namespace zn417
