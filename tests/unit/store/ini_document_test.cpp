#include "store/ini_document.h"

#include <gtest/gtest.h>

#include <string>

namespace zn417 {
namespace {

TEST(IniDocument, ReadsKeysValuesAndSectionsInOrder) {
    const IniDocument doc = IniDocument::parse(
        "# hand-edited\n"
        "[Setting]\n"
        "  SetFWPath  =  C:\\fw dir\\a=b:c.bin  \r\n"
        "SetBaudrate: 115200\n"
        "; a note\n"
        "\n"
        "SetFlashQE =\n"
        "[other]\n"
        "Percent = 100%d %s\n");
    // Blanks around keys and values are trimmed, a CR before the line end is dropped, and comment
    // and empty lines leave no entry.
    ASSERT_EQ(doc.sections().size(), 2u);
    const IniSection& setting = doc.sections()[0];
    EXPECT_EQ(setting.name(), "Setting");
    const std::vector<IniSection::Entry> expected = {
        {"setfwpath", "C:\\fw dir\\a=b:c.bin"}, {"setbaudrate", "115200"}, {"setflashqe", ""}};
    EXPECT_EQ(setting.entries(), expected);
    EXPECT_EQ(*setting.find("SETBAUDRATE"), "115200");
    EXPECT_EQ(*doc.section("other")->find("percent"), "100%d %s");
    EXPECT_EQ(doc.section("setting"), nullptr);  // section names keep their case
}

// The first separator on the line wins, whichever of the two it is; later ones belong to the
// value.
TEST(IniDocument, ColonBeforeEqualsSeparates) {
    const IniDocument doc = IniDocument::parse("[s]\nkey: a=b\nother = c:d\n");
    EXPECT_EQ(*doc.section("s")->find("key"), "a=b");
    EXPECT_EQ(*doc.section("s")->find("other"), "c:d");
}

// Left in place, the three mark bytes would stand before "[" and the first line would not be taken
// for a section.
TEST(IniDocument, SkipsByteOrderMark) {
    const IniDocument doc = IniDocument::parse("\xEF\xBB\xBF[Setting]\nlogging = 10\n");
    ASSERT_NE(doc.section("Setting"), nullptr);
}

// One rejected text, with the line to blame and a fragment of the message.
struct Rejected {
    const char* name;
    const char* text;
    std::size_t line;
    const char* says;
};

class IniRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(IniRejects, NamesTheLine) {
    const Rejected& c = GetParam();
    try {
        (void)IniDocument::parse(c.text);
        FAIL() << "accepted";
    } catch (const IniSyntaxError& e) {
        EXPECT_EQ(e.line(), c.line);
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with("line " + std::to_string(c.line) + ": ")) << what;
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRejects,
    ::testing::Values(
        Rejected{"KeyBeforeSection", "# c\n\nkey = 1\n[s]\n", 3, "before the first section"},
        Rejected{"RepeatedKey", "[s]\nKey = 1\nother = 2\nkey = 3\n", 4, "'key' appears a second"},
        Rejected{"RepeatedSection", "[s]\na = 1\n[t]\n[s]\n", 4, "[s] appears a second"},
        Rejected{"NotUtf8", "[s]\na = 1\nb = \xFF\n", 3, "not UTF-8"},
        Rejected{"OverlongUtf8", "[s]\na = \xC0\xAF\n", 2, "not UTF-8"},
        Rejected{"Surrogate", "[s]\na = \xED\xA0\x80\n", 2, "not UTF-8"},
        Rejected{"TruncatedUtf8", "[s]\na = \xE4\xB8", 2, "not UTF-8"},
        Rejected{"NoSeparator", "[s]\njust words\n", 2, "'just words'"},
        Rejected{"EmptyKey", "[s]\n = 1\n", 2, "key missing"},
        Rejected{"UnclosedSection", "[s]\n[t = 1\n", 2, "not a section line"},
        Rejected{"EmptySectionName", "[]\n", 1, "not a section line"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IniDocument, AcceptsUtf8Text) {
    const IniDocument doc = IniDocument::parse("[s]\npath = D:\\固件\\fw.bin\n");
    EXPECT_EQ(*doc.section("s")->find("path"), "D:\\固件\\fw.bin");
}

TEST(IniDocument, WritesSectionsKeysAndEmptyLines) {
    IniDocument doc = IniDocument::parse("[B]\n; gone\nZ = 1\nA =\n[A]\nkey:v\n");
    doc.section("B")->set("New", "x y");
    // Finds the entry read as "Z" and changes it in place, while "New" is added at the end in
    // lower case.
    doc.section("B")->set("z", "2");
    EXPECT_EQ(doc.toString(), "[B]\nz = 2\na = \nnew = x y\n\n[A]\nkey = v\n\n");
    EXPECT_EQ(IniDocument::parse(doc.toString()), doc);
}

TEST(IniDocument, RefusesKeysAndValuesThatWouldNotReadBack) {
    IniSection section("s");
    // Each key would read back as something else: empty or trimmed, split at a separator, or taken
    // for a comment, a section line or two lines.
    for (const char* key : {"", " a", "a=b", "a:b", "#a", ";a", "[a", "a\nb"}) {
        EXPECT_THROW(section.set(key, "v"), std::invalid_argument) << key;
    }
    EXPECT_THROW(section.set("a", "line\nbreak"), std::invalid_argument);
    EXPECT_THROW(section.set("a", "cr\r"), std::invalid_argument);
    // A refused set() must leave nothing behind, not even a key without a value.
    EXPECT_TRUE(section.empty());
}

}  // namespace
}  // namespace zn417
