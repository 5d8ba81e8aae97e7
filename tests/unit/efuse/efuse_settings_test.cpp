/*
 * Checks how an eFuse image becomes the texts of two entry fields and how those texts go back into
 * the image. prepareEfuseFrame returns the texts and editable flags and clears the SWD key in the
 * image on the way; saveSetting then takes the texts and writes the accepted ones to the same
 * EfuseCtrl. A refusal shows up twice, in the result's flag and as a call to the error box. The
 * last tests cover hex parsing and access to fields by name.
 */
#include "efuse/efuse_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zn417 {
namespace {

using ::testing::ElementsAre;

// Keeps each error box as a title and text pair, in the order shown. The callback holds a pointer
// to this object, so the object must stay alive and in place while the callback can still be
// called.
struct Boxes {
    std::vector<std::pair<std::string, std::string>> shown;
    ErrorBox box() {
        return [this](const std::string& title, const std::string& text) {
            shown.emplace_back(title, text);
        };
    }
};

// An image as read from a chip whose MAC2 is blank and whose SWD key field
// reads back as the blank pattern.
EfuseCtrl blankChipImage() {
    EfuseCtrl ctrl;
    // The word a5c31e79 four times, low byte first. Blank means this pattern for the SWD key but
    // all zero for MAC2.
    ctrl.setEfuseValue("SWD_KEY", {0x79, 0x1e, 0xc3, 0xa5, 0x79, 0x1e, 0xc3, 0xa5, 0x79, 0x1e, 0xc3,
                                   0xa5, 0x79, 0x1e, 0xc3, 0xa5});
    ctrl.setEfuseValue("WIFI_MAC1", {1, 2, 3, 4, 5, 6});
    return ctrl;
}

TEST(EfuseFrameEntries, BlankFieldsAreEditableAndShowZeroPatterns) {
    EfuseCtrl ctrl = blankChipImage();
    // Has to come before prepareEfuseFrame, which overwrites the pattern in the image with zeros.
    EXPECT_EQ(swdKeyText(ctrl), "a5c31e79a5c31e79a5c31e79a5c31e79");
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    EXPECT_TRUE(entries.mac2Editable);
    EXPECT_EQ(entries.mac2Var, "00:00:00:00:00:00");
    EXPECT_TRUE(entries.swdEditable);
    EXPECT_EQ(entries.swdVar, "00000000000000000000000000000000");
    EXPECT_EQ(ctrl.getEfuseValue("SWD_KEY"), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(ctrl.getEfuseValue("WIFI_MAC1"), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(EfuseFrameEntries, WrittenFieldsAreDisabledAndSwdIsStillCleared) {
    EfuseCtrl ctrl;
    ctrl.setEfuseValue("WIFI_MAC2", {0, 0, 0, 0, 0, 1});
    ctrl.setEfuseValue("SWD_KEY",
                       std::vector<std::uint8_t>(16, 0));  // all zero is not the blank pattern
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    EXPECT_FALSE(entries.mac2Editable);
    EXPECT_EQ(entries.mac2Var, "mac2 already written");
    EXPECT_FALSE(entries.swdEditable);
    EXPECT_EQ(entries.swdVar, "swd key already written");
}

// Each group of four bytes is reversed on its own while the groups keep their order, so ff 00 00
// 00 becomes 000000ff at the end.
TEST(EfuseFrameEntries, SwdTextIsFourWordsMostSignificantByteFirst) {
    EfuseCtrl ctrl;
    ctrl.setEfuseValue("SWD_KEY",
                       {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 0, 0xff, 0, 0, 0});
    EXPECT_EQ(swdKeyText(ctrl), "04030201d0c0b0a000000000000000ff");
}

TEST(EfuseSettings, OkWithoutEditingCleansBothTextsAndStoresNothing) {
    EfuseCtrl ctrl = blankChipImage();
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    // Copied after prepareEfuseFrame, because clearing the SWD key there already changes the
    // image.
    const EfuseCtrl::Image before = ctrl.efuseBytes;
    Boxes boxes;
    const SaveResult result = saveSetting(ctrl, entries.mac2Var, entries.swdVar, boxes.box());
    EXPECT_FALSE(result.refused);
    // All-zero text is valid input that stores nothing, so "not stored" does not imply "refused".
    EXPECT_FALSE(result.mac2Stored);
    EXPECT_FALSE(result.swdStored);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ctrl.efuseBytes, before);
}

TEST(EfuseSettings, StoresMac2ReversedAndSwdKeyByWord) {
    EfuseCtrl ctrl;
    Boxes boxes;
    const SaveResult result =
        saveSetting(ctrl, "aa:bb:cc:dd:ee:ff", "0123456789ABCDEFfedcba9876543210", boxes.box());
    EXPECT_TRUE(result.mac2Stored);
    EXPECT_TRUE(result.swdStored);
    EXPECT_FALSE(result.refused);
    EXPECT_THAT(ctrl.getEfuseValue("WIFI_MAC2"), ElementsAre(0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa));
    EXPECT_EQ(ctrl.efuseBytes[66], 0xff);
    EXPECT_EQ(ctrl.efuseBytes[71], 0xaa);
    // Digits are taken eight at a time and stored low byte first: 01234567 becomes 67 45 23 01.
    EXPECT_THAT(ctrl.getEfuseValue("SWD_KEY"),
                ElementsAre(0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x98, 0xba, 0xdc, 0xfe,
                            0x10, 0x32, 0x54, 0x76));
    // Read back as words, the key shows the digits as typed.
    EXPECT_EQ(swdKeyText(ctrl), "0123456789abcdeffedcba9876543210");
}

TEST(EfuseSettings, PlaceholdersOfWrittenFieldsFailTheLengthChecks) {
    EfuseCtrl ctrl;
    ctrl.setEfuseValue("WIFI_MAC2", {1, 2, 3, 4, 5, 6});
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    Boxes boxes;
    // The placeholders are 20 and 23 characters long, where 17 and 32 are wanted. A new wording of
    // exactly those lengths would get past the length check.
    const SaveResult result = saveSetting(ctrl, entries.mac2Var, entries.swdVar, boxes.box());
    EXPECT_TRUE(result.refused);
    EXPECT_THAT(boxes.shown,
                ElementsAre(std::pair<std::string, std::string>{"Error", "MAC2 Format Wrong"},
                            std::pair<std::string, std::string>{"Error", "SWD Key Format Wrong"}));
    EXPECT_THAT(ctrl.getEfuseValue("WIFI_MAC2"), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(ctrl.getEfuseValue("SWD_KEY"), std::vector<std::uint8_t>(16, 0));
}

TEST(EfuseSettings, EachFieldIsCheckedOnItsOwn) {
    struct Case {
        const char* mac2;
        const char* swd;
        bool mac2Stored;
        bool swdStored;
        std::size_t boxes;
    };
    // The text of eleven pairs and ten blanks has 22 + 10 = 32 characters, so it passes the length
    // check and fails on its byte count. An all-zero text adds no box, which leaves only the other
    // field's error to count.
    const Case cases[] = {
        // 16 characters: the MAC2 box, and the SWD check still runs.
        {"aa:bb:cc:dd:ee:f", "0123", false, false, 2},
        {"aa:bb:cc:dd:ee:f", "00000000000000000000000000000000", false, false, 1},
        // Right length but not hex pairs: refused, the other field still stored.
        {"aa:bb:cc:dd:ee:zz", "0123456789abcdef0123456789abcdef", false, true, 1},
        {"aa:bb:cc:dd:ee:ff", "0123456789abcdef0123456789abcdeg", true, false, 1},
        // Blanks between pairs are skipped: fewer than 16 bytes is refused.
        {"00:00:00:00:00:00", "01 23 45 67 89 ab cd ef 01 23 45", false, false, 1},
        // A blank inside a pair is no pair.
        {"aa:bb:cc:dd:e e:f", "00000000000000000000000000000000", false, false, 1},
    };
    for (const Case& c : cases) {
        // A new image for each row, so a field that was not stored must still read as zero.
        EfuseCtrl ctrl;
        Boxes boxes;
        const SaveResult result = saveSetting(ctrl, c.mac2, c.swd, boxes.box());
        EXPECT_EQ(result.mac2Stored, c.mac2Stored) << c.mac2;
        EXPECT_EQ(result.swdStored, c.swdStored) << c.swd;
        EXPECT_EQ(boxes.shown.size(), c.boxes) << c.mac2 << " / " << c.swd;
        EXPECT_EQ(result.refused, c.boxes != 0);
        if (!c.mac2Stored) {
            EXPECT_EQ(ctrl.getEfuseValue("WIFI_MAC2"), std::vector<std::uint8_t>(6, 0));
        }
        if (!c.swdStored) {
            EXPECT_EQ(ctrl.getEfuseValue("SWD_KEY"), std::vector<std::uint8_t>(16, 0));
        }
    }
}

TEST(EfuseSettings, MacTextWithMoreThanSixBytesStoresItsFirstSix) {
    EfuseCtrl ctrl;
    ctrl.efuseBytes[72] = 0x5a;  // the next field stays as it was
    // Ten digits, a colon and six digits make 17 characters, so the length fits. They hold eight
    // bytes, of which 07 and 08 are dropped and the rest reversed. With an empty callback, a
    // refusal has to work without a box.
    const SaveResult result = saveSetting(ctrl, "0102030405:060708", "", {});
    EXPECT_TRUE(result.mac2Stored);
    EXPECT_TRUE(result.refused);  // the empty SWD text fails its length check
    EXPECT_THAT(ctrl.getEfuseValue("WIFI_MAC2"), ElementsAre(6, 5, 4, 3, 2, 1));
    EXPECT_EQ(ctrl.efuseBytes[72], 0x5a);
}

TEST(HexPairs, ReadsPairsInEitherCaseAndSkipsBlanksBetweenThem) {
    EXPECT_THAT(*hexPairs("aAbB09"), ElementsAre(0xaa, 0xbb, 0x09));
    EXPECT_THAT(*hexPairs(" 0f\tF0 "), ElementsAre(0x0f, 0xf0));
    EXPECT_TRUE(hexPairs("")->empty());
    // In turn: a digit left over, a blank inside a pair, a 0x prefix, letters beyond f, a colon,
    // and bytes outside ASCII. Colons in a MAC text therefore have to go before it can be parsed
    // here.
    for (const char* bad : {"abc", "a b", "0x12", "gg", "12:34", "\xc3\xa9"})
        EXPECT_FALSE(hexPairs(bad)) << bad;
}

TEST(EfuseCtrlFields, FieldOperationsTouchOnlyTheirBytes) {
    EfuseCtrl ctrl;
    // Neither zero nor one of the stored values, so a write outside the two fields shows up.
    ctrl.efuseBytes.fill(0x11);
    ctrl.zeroEfuseValue("WIFI_RF1");
    ctrl.setEfuseValue("BLE_RF1", {7, 8, 9, 10});  // longer values give their first bytes
    for (std::size_t k = 0; k < EFUSE_SIZE; ++k) {
        std::uint8_t expected = 0x11;
        if (k >= 72 && k < 76) expected = 0;
        // Offsets 104 to 106 get 7, 8 and 9; the fourth value, 10, must not reach offset 107.
        if (k >= 104 && k < 107) expected = static_cast<std::uint8_t>(7 + k - 104);
        EXPECT_EQ(ctrl.efuseBytes[k], expected) << "offset " << k;
    }
    EXPECT_THAT(ctrl.getEfuseValue("TX_POWER1"), ElementsAre(0));
    EXPECT_TRUE(ctrl.getEfuseValue("NULL").empty());
    EXPECT_THROW(ctrl.getEfuseValue("WIFI_MAC3"), std::invalid_argument);
    EXPECT_THROW(ctrl.setEfuseValue("WIFI_MAC2", {1, 2, 3}), std::invalid_argument);
}

}  // namespace
}  // namespace zn417
