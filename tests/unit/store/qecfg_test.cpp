#include "store/qecfg.h"

#include <gtest/gtest.h>

#include <optional>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::consoleOf;
using test::TempDir;
using test::writeText;

// One file and one query. A null file means that none is written, which differs from the empty
// text of an existing empty file.
struct Lookup {
    const char* name;
    const char* file;  // nullptr: no file at all
    const char* jedec;
    int type;
};

class QECFGLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(QECFGLookup, GivesTheType) {
    const Lookup& c = GetParam();
    TempDir dir;
    const auto file = dir / "quad_enable.ini";
    if (c.file != nullptr) writeText(file, c.file);
    // Swallows the line printed when the file is missing, so that case does not clutter the test
    // output.
    testing::internal::CaptureStdout();
    const QECFG table(file);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(table.get_qetype(c.jedec), c.type);
}

// Ids are matched as text after the key is lower-cased, not as numbers, so 0x001a2b3c does not
// match 0x1a2b3c. An absent id gives -1, which a caller cannot tell from a stored -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, QECFGLookup,
    ::testing::Values(
        Lookup{"TypeTwo", "[mapping]\n0x1a2b3c = 2\n", "0x1a2b3c", 2},
        Lookup{"KeyWrittenUpperCase", "[mapping]\n0x1A2B3C = 2\n", "0x1a2b3c", 2},
        Lookup{"OtherInteger", "[mapping]\n0x1a2b3c = 7\n", "0x1a2b3c", 7},
        Lookup{"MinusOne", "[mapping]\n0x1a2b3c = -1\n", "0x1a2b3c", -1},
        Lookup{"SignAndBlanks", "[mapping]\n0x1a2b3c:   +3  \n", "0x1a2b3c", 3},
        Lookup{"KeyAbsent", "[mapping]\n0xc84016 = 1\n", "0x1a2b3c", -1},
        Lookup{"LeadingZerosDoNotMatch", "[mapping]\n0x001a2b3c = 2\n", "0x1a2b3c", -1},
        Lookup{"ZeroRegister", "[mapping]\n0x0 = 3\n", "0x0", 3},
        Lookup{"CapitalMappingIsNotTheTable", "[Mapping]\n0x1a2b3c = 2\n", "0x1a2b3c", -1},
        Lookup{"OtherSectionsIgnored", "[other]\n0x1a2b3c = 2\n[mapping]\n", "0x1a2b3c", -1},
        Lookup{"EmptyFile", "", "0x1a2b3c", -1}, Lookup{"NoFile", nullptr, "0x1a2b3c", -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(QECFG, MissingFilePrintsTheLineAndLeavesTablesEmpty) {
    TempDir dir;
    std::optional<QECFG> table;
    const std::string out = consoleOf([&] { table.emplace(dir / "quad_enable.ini"); });
    EXPECT_EQ(out, "No such file or directory: 'quad_enable.ini'\n");
    EXPECT_TRUE(table->qe_cfg.sections().empty());
    EXPECT_TRUE(table->qe_cfg_mapping.empty());
}

TEST(QECFG, FieldsHoldTheFileAndTheMapping) {
    TempDir dir;
    writeText(dir / "quad_enable.ini", "[notes]\na = b\n[mapping]\n0xef4016 = 1\n");
    const std::string out = consoleOf([&] {
        const QECFG table(dir / "quad_enable.ini");
        EXPECT_EQ(table.qe_cfg.sections().size(), 2u);
        EXPECT_EQ(table.qe_cfg_mapping.name(), "mapping");
        EXPECT_EQ(*table.qe_cfg_mapping.find("0xef4016"), "1");
    });
    // A file that is found and read prints nothing.
    EXPECT_EQ(out, "");
}

TEST(QECFG, ValueThatIsNotADecimalIntegerFailsTheLookup) {
    TempDir dir;
    writeText(dir / "quad_enable.ini",
              "[mapping]\n0x1a2b3c = 0x2\n0xc84016 = 2 ; winbond\n0xef4016 = 99999999999\n"
              "0xef4017 =\n0xef4018 = 1\n");
    const QECFG table(dir / "quad_enable.ini");
    for (const char* jedec : {"0x1a2b3c", "0xc84016", "0xef4016", "0xef4017"}) {
        EXPECT_THROW((void)table.get_qetype(jedec), QeTypeError) << jedec;
    }
    EXPECT_EQ(table.get_qetype("0xef4018"), 1);  // other entries still work
}

TEST(QECFG, FileTheReaderRejectsFailsConstruction) {
    TempDir dir;
    writeText(dir / "quad_enable.ini", "[mapping]\n0x1a2b3c = 2\n0x1A2B3C = 3\n");
    try {
        QECFG table(dir / "quad_enable.ini");
        FAIL() << "accepted";
    } catch (const IniSyntaxError& e) {
        EXPECT_EQ(e.line(), 3u);
        EXPECT_NE(std::string(e.what()).find("quad_enable.ini: line 3"), std::string::npos)
            << e.what();
    }
    writeText(dir / "quad_enable.ini", "0x1a2b3c = 2\n[mapping]\n");
    // Also matches derived exception types, so callers can rely on catching std::runtime_error
    // here.
    EXPECT_THROW(QECFG(dir / "quad_enable.ini"), std::runtime_error);
}

TEST(QECFG, UnreadableFileIsNoTable) {
    TempDir dir;
    // A directory in the file's place exists but cannot be read, so the "No such file" line must
    // not appear.
    std::filesystem::create_directory(dir / "quad_enable.ini");
    std::optional<QECFG> table;
    const std::string out = consoleOf([&] { table.emplace(dir / "quad_enable.ini"); });
    EXPECT_EQ(out.find("No such file"), std::string::npos) << out;
    EXPECT_EQ(table->get_qetype("0x1a2b3c"), -1);
}

}  // namespace
}  // namespace zn417
