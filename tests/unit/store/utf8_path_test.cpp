// File names in any script reach the file system as the user wrote them: on Windows a
// narrow name would otherwise be read in the ANSI code page.
#include "store/utf8_path.h"

#include <gtest/gtest.h>

#include "store/atomic_file.h"
#include "store/file_bytes.h"
#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

TEST(Utf8Path, ChineseFileNameIsWrittenReadAndListedAsGiven) {
    test::TempDir dir;
    const std::string name = "\xE5\x9B\xBA\xE4\xBB\xB6 v1.bin";  // "固件 v1.bin"
    const std::filesystem::path file = dir.path() / utf8Path(name);
    writeFileAtomically(file, std::string_view("image"));
    EXPECT_EQ(readFileBytes(file), "image");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(pathText(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(pathText(utf8Path(name)), name);
}

}  // namespace
}  // namespace zn417
