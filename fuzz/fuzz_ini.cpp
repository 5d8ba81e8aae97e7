// libFuzzer target for the readers of local files: the INI reader
// (download_cfg.ini, quad_enable.ini) and the record-line parser (record.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/ini_document.h"
#include "store/record_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        const zn417::IniDocument doc = zn417::IniDocument::parse(text);
        // What the writer makes of an accepted document must read back the same.
        if (zn417::IniDocument::parse(doc.toString()) != doc) std::abort();
    } catch (const zn417::IniSyntaxError&) {
    }

    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        (void)zn417::countedRecordLine(line);
        const auto pieces = zn417::splitRecordLine(line, ":");
        for (std::string_view piece : pieces) {
            if (piece.empty() || piece.size() > line.size()) std::abort();
        }
        start = end + 1;
    }
    return 0;
}
