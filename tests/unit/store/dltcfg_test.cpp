/*
 * Checks DLTCFG against real files in a temporary folder: how it loads, falls back to defaults,
 * edits and saves the [Setting] section, and what it does when the file is missing, malformed or
 * unreadable. A typical test writes the text, constructs the object, changes keys in memory,
 * saves, and compares the whole file, so key order, spacing and blank lines count as behaviour.
 * Console output is caught by consoleOf, and an object needed after the capture is emplaced into a
 * std::optional inside the lambda. Expected text for a saved file is usually spelled with LF and
 * passed through withFileLineEnds.
 */
#include "store/dltcfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::consoleOf;
using test::readText;
using test::TempDir;
using test::withFileLineEnds;
using test::writeText;

// The exact text of a freshly created file, 19 keys in order. Keys without a value keep the blank
// after "=", and the last empty line closes the section. It holds plain LF, so it compares
// directly with toString() but needs withFileLineEnds before it is compared with file bytes.
constexpr const char* kNewFile =
    "[Setting]\n"
    "setbaudrate = 921600\n"
    "setcontinueburn = 0\n"
    "setusermac = 0\n"
    "setfwpath = \n"
    "setseckeypath = \n"
    "setenablesecboot = 0\n"
    "setburnall = 1\n"
    "setburnbl = 0\n"
    "setburnfota = 0\n"
    "setburnrf = 0\n"
    "setburnmac = 0\n"
    "setburnpad = 0\n"
    "setburnblinf = 0\n"
    "setburnraw = 0\n"
    "setburnmain = 0\n"
    "setburnfs = 0\n"
    "setflashqe = \n"
    "logging = 20\n"
    "binfilesize = 2097152\n"
    "\n";

TEST(DLTCFG, CreatesMissingFileWithTheDefaults) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    std::optional<DLTCFG> cfg;
    const std::string out = consoleOf([&] { cfg.emplace(file); });
    // The whole output is compared, so wording, order and the bare file name (not the full path)
    // are all fixed here.
    EXPECT_EQ(out,
              "[Errno 1] No such file or directory: 'download_cfg.ini'\n"
              "create default download_cfg.ini\n");
    EXPECT_EQ(readText(file), withFileLineEnds(kNewFile));
    EXPECT_EQ(cfg->ReadCfgByName("SetBaudrate"), "921600");
    EXPECT_EQ(cfg->ReadCfgByName("SetFWPath"), "");
    EXPECT_EQ(cfg->ReadCfgByName("SetBurnAll"), "1");
    // One entry for each key line of kNewFile; a new default key changes this number and the sum
    // in the concurrency test.
    EXPECT_EQ(cfg->CfgSetting().size(), 19u);
}

TEST(DLTCFG, DefaultConstructorUsesTheWorkingDirectory) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it must be put back before the folder
    // is deleted. Otherwise later tests would run in a directory that no longer exists, and
    // Windows would refuse to remove it.
    std::filesystem::current_path(dir.path());
    {
        const std::string out = consoleOf([] { DLTCFG cfg; });
        EXPECT_NE(out.find("create default download_cfg.ini"), std::string::npos);
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(readText(dir / "download_cfg.ini"), withFileLineEnds(kNewFile));
}

TEST(DLTCFG, MixedCaseKeysReadLikeLowerCaseAndSaveLowerCase) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    // Mixes CR LF, a colon separator and two spellings of case, so one load covers each variation
    // in hand-written input.
    writeText(file, "[Setting]\r\nSetBaudrate = 115200\r\nSETBURNALL: 0\r\n");
    DLTCFG cfg(file);
    EXPECT_EQ(cfg.ReadCfgByName("SetBaudrate"), "115200");
    EXPECT_EQ(cfg.ReadCfgByName("setbaudrate"), "115200");
    EXPECT_EQ(cfg.ReadCfgByName("SetBurnAll"), "0");
    cfg.SetCfgByName("SETBAUDRATE", 460800);
    ASSERT_TRUE(cfg.SaveAllCfg());
    // Saving normalises the text as well: the colon line comes back as "setburnall = 0", and the
    // section ends with an empty line the input did not have.
    EXPECT_EQ(readText(file),
              withFileLineEnds("[Setting]\nsetbaudrate = 460800\nsetburnall = 0\n\n"));
}

// An operator on Windows opens the file in Notepad: CR LF there, LF elsewhere.
TEST(DLTCFG, SavesWithTheStationsLineEnds) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    writeText(file, "[Setting]\nsetbaudrate = 115200\n");
    DLTCFG cfg(file);
    // The key is absent from the file, so the save appends it after setbaudrate.
    cfg.SetCfgByName("SetBurnAll", 0);
    ASSERT_TRUE(cfg.SaveAllCfg());
#ifdef _WIN32
    EXPECT_EQ(readText(file), "[Setting]\r\nsetbaudrate = 115200\r\nsetburnall = 0\r\n\r\n");
#else
    EXPECT_EQ(readText(file), "[Setting]\nsetbaudrate = 115200\nsetburnall = 0\n\n");
#endif
}

TEST(DLTCFG, MissingKeysReadAsDefaultsAndUnknownAsEmpty) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    writeText(file, "[Setting]\nsetfwpath = fw.bin\n");
    DLTCFG cfg(file);
    // The default is supplied at read time because the file holds only setfwpath. A key with
    // neither a value nor a default gives an empty string instead of an error.
    EXPECT_EQ(cfg.ReadCfgByName("BinFileSize"), "2097152");
    EXPECT_EQ(cfg.ReadCfgByName("logging"), "20");
    EXPECT_EQ(cfg.ReadCfgByName("NoSuchKey"), "");
    ASSERT_TRUE(cfg.SaveAllCfg());  // defaults are not written into the file
    EXPECT_EQ(readText(file), withFileLineEnds("[Setting]\nsetfwpath = fw.bin\n\n"));
}

TEST(DLTCFG, ValuesWithBlanksColonsAndPercentComeBackUnchanged) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    writeText(file,
              "[Setting]\nSetFWPath = C:\\My Firmware\\fw a=b.bin\nSetSecKeyPath: D:\\k:1.key\n");
    // Each value holds something a careless parser or formatter would alter: blanks, a second
    // separator, or percent signs that look like format or interpolation marks. The all-blank one
    // must stay last, because the loop below leaves out the last element.
    const std::vector<std::string> paths = {"C:\\Program Files\\zn417\\fw 1.bin",
                                            "/home/op/fw:2.bin", "D:\\100%done\\%s%d.bin",
                                            "a = b : c", "  "};
    {
        // The scope ends this object before the file is read again, so the later checks see what
        // reached the disk and not values held in memory.
        DLTCFG cfg(file);
        EXPECT_EQ(cfg.ReadCfgByName("SetFWPath"), "C:\\My Firmware\\fw a=b.bin");
        EXPECT_EQ(cfg.ReadCfgByName("SetSecKeyPath"), "D:\\k:1.key");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            cfg.SetCfgByName("path" + std::to_string(i), paths[i]);
        }
        ASSERT_TRUE(cfg.SaveAllCfg());
    }
    DLTCFG reread(file);
    // Stops one short of the end: with five values it compares path0 to path3 and leaves path4,
    // the all-blank one, to its own check.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        EXPECT_EQ(reread.ReadCfgByName("path" + std::to_string(i)), paths[i]);
    }
    // Blanks around a value are not kept; an all-blank value reads as empty.
    EXPECT_EQ(reread.ReadCfgByName("path4"), "");
}

TEST(DLTCFG, SaveDropsCommentsAndKeepsOtherSectionsAndKeysInOrder) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    writeText(file,
              "; written by hand\n"
              "[Before]\n"
              "Zeta = 1\n"
              "[Setting]\n"
              "# the port speed\n"
              "SetBaudrate = 115200\n"
              "MyOwnKey = kept\n"
              "setfwpath = old.bin\n"
              "\n"
              "[After]\n"
              "alpha = 2\n");
    DLTCFG cfg(file);
    // An existing key keeps its place when its value changes, while the key set on the next line
    // is new and goes to the end of [Setting], not to the end of the file.
    cfg.SetCfgByName("SetFWPath", "new.bin");
    cfg.SetCfgByName("SetEnableSecBoot", "0");
    ASSERT_TRUE(cfg.SaveAllCfg());
    // Keys in the other sections are lower-cased too (Zeta becomes zeta), and each section is
    // followed by exactly one empty line whether or not the input had one.
    EXPECT_EQ(
        readText(file),
        withFileLineEnds("[Before]\nzeta = 1\n\n"
                         "[Setting]\nsetbaudrate = 115200\nmyownkey = kept\nsetfwpath = new.bin\n"
                         "setenablesecboot = 0\n\n"
                         "[After]\nalpha = 2\n\n"));
}

TEST(DLTCFG, SetStoresNumbersInDecimalAndRefusesLineBreaks) {
    TempDir dir;
    DLTCFG cfg(dir / "download_cfg.ini");
    cfg.SetCfgByName("SetBurnRf", 1);
    // 4194304LL is a long long, so this also covers the wider integer type next to the plain int
    // calls.
    cfg.SetCfgByName("BinFileSize", 4194304LL);
    cfg.SetCfgByName("SetBaudrate", -5);
    EXPECT_EQ(cfg.ReadCfgByName("SetBurnRf"), "1");
    EXPECT_EQ(cfg.ReadCfgByName("BinFileSize"), "4194304");
    EXPECT_EQ(cfg.ReadCfgByName("SetBaudrate"), "-5");
    // Stored as given, this value would read back as two lines, the second setting setburnall. The
    // call must throw and leave the earlier value in place, which the next check confirms.
    EXPECT_THROW(cfg.SetCfgByName("SetFWPath", "a\nsetburnall = 0"), std::invalid_argument);
    EXPECT_EQ(cfg.ReadCfgByName("SetFWPath"), "");
}

// One malformed file: the test's name suffix, the text, and a fragment expected both on the
// console and in loadProblem().
struct Broken {
    const char* name;
    const char* text;
    const char* says;
};

class DLTCFGBrokenFile : public ::testing::TestWithParam<Broken> {};

// A malformed file must never cost the operator their text: it is copied to .bak, the original
// stays in place, and the object works from the defaults in memory.
TEST_P(DLTCFGBrokenFile, IsKeptAsBakAndTheDefaultsApply) {
    const Broken& c = GetParam();
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    writeText(file, c.text);
    std::optional<DLTCFG> cfg;
    const std::string out = consoleOf([&] { cfg.emplace(file); });
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("download_cfg.ini.bak"), std::string::npos) << out;
    EXPECT_EQ(readText(dir / "download_cfg.ini.bak"), c.text);
    EXPECT_EQ(readText(file), c.text);  // untouched until the next save
    EXPECT_EQ(cfg->ReadCfgByName("SetBaudrate"), "921600");
    // The comparison is with LF text because toString() gives the in-memory form, not the
    // platform's file form.
    EXPECT_EQ(cfg->Cfg().toString(), kNewFile);
    EXPECT_NE(cfg->loadProblem().find(c.says), std::string::npos) << cfg->loadProblem();
    EXPECT_EQ(cfg->keptCopy(), dir / "download_cfg.ini.bak");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DLTCFGBrokenFile,
    ::testing::Values(
        Broken{"RepeatedKey", "[Setting]\nsetbaudrate = 1\nSetBaudrate = 2\n",
               "line 3: key 'setbaudrate' appears a second time"},
        Broken{"RepeatedSection", "[Setting]\n[Setting]\n", "line 2: section [Setting]"},
        Broken{"KeyBeforeSection", "setbaudrate = 1\n[Setting]\n", "line 1: key line before"},
        Broken{"NotUtf8", "[Setting]\nsetfwpath = \xC4\xE3.bin\n", "line 2: the text is not UTF-8"},
        Broken{"NoSettingSection", "[setting]\nsetbaudrate = 1\n", "no section [Setting]"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DLTCFG, UnreadableFileGivesDefaultsAndSaysWhy) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    // A directory under the file's name makes reading fail for every user, root included, which
    // removing read permission would not do.
    std::filesystem::create_directory(file);
    std::optional<DLTCFG> cfg;
    const std::string out = consoleOf([&] { cfg.emplace(file); });
    EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
    EXPECT_EQ(cfg->ReadCfgByName("SetBurnAll"), "1");
    // The save must fail as well and leave the directory standing, as the last check confirms.
    std::string saveOut = consoleOf([&] { EXPECT_FALSE(cfg->SaveAllCfg()); });
    EXPECT_NE(saveOut.find("settings not saved"), std::string::npos) << saveOut;
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(DLTCFG, LoadOnlyNeverCreatesOrWritesFiles) {
    TempDir dir;
    const auto file = dir / "download_cfg.ini";
    {
        // The LoadOnly tag selects a constructor that still supplies defaults but leaves the disk
        // alone.
        DLTCFG cfg(DLTCFG::LoadOnly{}, file);
        EXPECT_EQ(cfg.ReadCfgByName("SetBaudrate"), "921600");
        EXPECT_EQ(cfg.loadProblem(), "");  // a missing file is not a broken one
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    writeText(file, "[Setting]\nSetBaudrate = 2000000\n");
    EXPECT_EQ(DLTCFG(DLTCFG::LoadOnly{}, file).ReadCfgByName("SetBaudrate"), "2000000");

    writeText(file, "[Setting]\nbroken line\n");
    // The problem is still reported through loadProblem(), but no copy is made, so keptCopy()
    // stays empty and the broken text is left as it was.
    DLTCFG broken(DLTCFG::LoadOnly{}, file);
    EXPECT_EQ(broken.ReadCfgByName("SetBaudrate"), "921600");
    EXPECT_NE(broken.loadProblem().find("line 2"), std::string::npos) << broken.loadProblem();
    EXPECT_EQ(broken.keptCopy(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "download_cfg.ini.bak"));
    EXPECT_EQ(readText(file), "[Setting]\nbroken line\n");
}

TEST(DLTCFG, FailedSaveSaysSoAndReturnsFalse) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const auto file = dir / "sub" / "download_cfg.ini";
    DLTCFG cfg(file);
    // The constructor needs the folder, since it creates the default file there. Removing the
    // folder afterwards makes only the save fail.
    std::filesystem::remove_all(dir / "sub");
    const std::string out = consoleOf([&] { EXPECT_FALSE(cfg.SaveAllCfg()); });
    EXPECT_NE(out.find("settings not saved"), std::string::npos) << out;
}

// Readers must see either the old or the new value, never a torn one; run
// under ThreadSanitizer this also checks the locking.
TEST(DLTCFG, ConcurrentReadsAndWritesSeeWholeValues) {
    TempDir dir;
    DLTCFG cfg(dir / "download_cfg.ini");
    // Different letters and different lengths mean that a mix of the two, or a wrong length,
    // equals neither string.
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    // Must come before the threads start; otherwise a reader could see the empty default and
    // report it as torn.
    cfg.SetCfgByName("SetFWPath", a);
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string v = cfg.ReadCfgByName("setfwpath");
                if (v != a && v != b) torn = true;
                (void)cfg.ReadCfgByName("SetBurnAll");
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            cfg.SetCfgByName("SetFWPath", i % 2 == 0 ? b : a);
            // Adds keys while the readers search, so the list grows under them. i % 50 gives
            // NewKey0 to NewKey49; later rounds overwrite those, hence 19 + 50 = 69 entries at the
            // end.
            cfg.SetCfgByName("NewKey" + std::to_string(i % 50), i);
        }
    });
    // The threads hold references to cfg, a, b and torn, so all must finish before those are read
    // or destroyed.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(cfg.CfgSetting().size(), 19u + 50u);
}

}  // namespace
}  // namespace zn417
