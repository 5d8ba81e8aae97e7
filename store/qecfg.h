#pragma once
// The flash quad-enable table, quad_enable.ini: section "mapping" maps a
// flash's JEDEC value ("0x" and lower-case hex digits) to the type number of
// the chip's "f qe" command. Loaded once; read-only afterwards, so a job may
// read it without a lock.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/ini_document.h"

namespace zn417 {

// A table entry whose value is not a decimal integer.
class QeTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class QECFG {
  public:
    static constexpr std::string_view kFileName = "quad_enable.ini";
    static constexpr std::string_view kSection = "mapping";

    // quad_enable.ini in the working directory. A missing file prints
    // "No such file or directory: 'quad_enable.ini'" and leaves the table
    // empty; a file the INI reader rejects throws IniSyntaxError.
    QECFG();
    explicit QECFG(const std::filesystem::path& file);

    // The entry's type, or -1 when the table lacks the key. Throws
    // QeTypeError when the entry is not a decimal integer that fits an int.
    [[nodiscard]] int get_qetype(std::string_view jedec_id) const;

    IniDocument qe_cfg;         // the whole file, empty without one
    IniSection qe_cfg_mapping;  // the section "mapping", empty without one
};

// Why the table in `file` would fail a job, or "" when it is usable or missing: a
// file the INI reader rejects, one that is there but cannot be read, or an entry
// whose type is not a decimal integer. Every command that opens a link checks it
// before anything is sent, so that a broken table never fails chips halfway.
[[nodiscard]] std::string quadEnableTableProblem(
    const std::filesystem::path& file = std::filesystem::path(QECFG::kFileName));

}  // namespace zn417
