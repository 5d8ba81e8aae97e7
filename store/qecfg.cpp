/*
 * Loads the quad-enable table and turns a flash's JEDEC value into its type number. The
 * constructor parses the file once and keeps a copy of the mapping section, from which get_qetype
 * answers. quadEnableTableProblem builds no QECFG: it parses the file afresh and puts each entry
 * through the same range test, so a bad value shows up there before a lookup throws on it. A
 * missing file is an empty table on both paths.
 */
#include "store/qecfg.h"

#include <limits>
#include <string>
#include <system_error>

#include "store/console.h"
#include "store/decimal_text.h"
#include "store/file_bytes.h"

namespace zn417 {

QECFG::QECFG() : QECFG(std::filesystem::path(kFileName)) {}

QECFG::QECFG(const std::filesystem::path& file) {
    std::error_code ec;
    // Only "not found" ends here; any other status, a failed query included, goes on to the read.
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
        consoleLine("No such file or directory: '" + file.filename().string() + "'");
        return;
    }
    std::string bytes;
    try {
        bytes = readFileBytes(file);
    } catch (const std::system_error& e) {
        // Unreadable counts as no table; say why, since lookups now give -1.
        consoleWarning(std::string(e.what()) + "; no quad-enable table");
        return;
    }
    try {
        qe_cfg = IniDocument::parse(bytes);
    } catch (const IniSyntaxError& e) {
        // Thrown again to put the path before the message; the line number is kept.
        throw IniSyntaxError(e.line(), file.string() + ": " + e.what());
    }
    if (const IniSection* mapping = qe_cfg.section(kSection)) qe_cfg_mapping = *mapping;
}

// Stricter than the constructor: a file that cannot be read is reported here, not taken as an
// empty table.
std::string quadEnableTableProblem(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
        return "";
    }
    try {
        const IniDocument table = IniDocument::parse(readFileBytes(file));
        const IniSection* mapping = table.section(QECFG::kSection);
        if (mapping == nullptr) return "";
        for (const auto& [key, value] : mapping->entries()) {
            // The last value to pass is 2147483647 where int has 32 bits; 2147483648 is reported.
            const auto type = parseDecimal(value);
            if (!type || *type < std::numeric_limits<int>::min() ||
                *type > std::numeric_limits<int>::max()) {
                return file.string() + ": the type '" + value + "' of " + key +
                       " is not a decimal integer";
            }
        }
    } catch (const IniSyntaxError& e) {
        return file.string() + ": " + e.what();
    } catch (const std::system_error& e) {
        return e.what();
    }
    return "";
}

int QECFG::get_qetype(std::string_view jedec_id) const {
    const std::string* value = qe_cfg_mapping.find(jedec_id);
    if (value == nullptr) return -1;
    const auto type = parseDecimal(*value);
    if (!type || *type < std::numeric_limits<int>::min() ||
        *type > std::numeric_limits<int>::max()) {
        throw QeTypeError("quad_enable.ini: the type '" + *value + "' of " + std::string(jedec_id) +
                          " is not a decimal integer");
    }
    // The range test above keeps this cast from changing the number.
    return static_cast<int>(*type);
}

}  // namespace zn417
