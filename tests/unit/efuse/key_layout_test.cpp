/*
 * Checks that the mapping from key bytes to eFuse cells agrees with the table of named fields.
 * keyByteCell gives bank, word and byte, and keyBitAddress the number of a bit within its bank.
 * The second test turns each cell back into an image offset, so moving the key in the mapping or
 * in the table alone fails here.
 */
#include "efuse/key_layout.h"

#include <gtest/gtest.h>

#include "efuse/efuse_fields.h"

namespace zn417 {
namespace {

TEST(KeyLayout, GroupsFillBank0Words6To0ThenBank1Words7And6) {
    struct Row {
        int firstKeyByte;
        EfuseCell cell;
    };
    const Row rows[] = {{0, {0, 6, 0}},  {4, {0, 5, 0}},  {8, {0, 4, 0}},
                        {12, {0, 3, 0}}, {16, {0, 2, 0}}, {20, {0, 1, 0}},
                        {24, {0, 0, 0}}, {28, {1, 7, 0}}, {32, {1, 6, 0}}};
    for (const Row& row : rows)
        for (int r = 0; r < 4; ++r) {
            EfuseCell expected = row.cell;
            expected.byte = r;
            EXPECT_EQ(keyByteCell(row.firstKeyByte + r), expected)
                << "key byte " << row.firstKeyByte + r;
        }
    // An address is 32 * word + 8 * byte + bit, so 192 is 32 * 6. It leaves out the bank: key
    // bytes 0 and 35 both fall in 192 to 223, and only the bank select tells them apart.
    EXPECT_EQ(keyBitAddress(0, 0), 192U);
    EXPECT_EQ(keyBitAddress(35, 7), 223U);
    EXPECT_EQ(keyBitAddress(27, 7), 31U);
    EXPECT_EQ(keyBitAddress(28, 0), 224U);
}

// The image write programs offset k at the same cell as the key byte that the
// agreement table puts at that offset: the key's cells are exactly SECURE_KEY.
TEST(KeyLayout, KeyCellsAreExactlyTheSecureKeyField) {
    const std::size_t start = EFUSE_IDX_START.at("SECURE_KEY");
    ASSERT_EQ(EFUSE_IDX_LEN.at("SECURE_KEY"), static_cast<std::size_t>(KEY_SIZE));
    bool covered[KEY_SIZE] = {};
    for (int i = 0; i < KEY_SIZE; ++i) {
        const EfuseCell cell = keyByteCell(i);
        // Bank 1 comes first in the image. Key byte 0, in bank 0 word 6, is at 32 + 24 = 56; key
        // byte 35, in bank 1 word 6, is at 24 + 3 = 27.
        const std::size_t offset =
            cell.bank == 1 ? static_cast<std::size_t>(4 * cell.word + cell.byte)
                           : EFUSE1_SIZE + static_cast<std::size_t>(4 * cell.word + cell.byte);
        ASSERT_GE(offset, start);
        ASSERT_LT(offset, start + KEY_SIZE);
        covered[offset - start] = true;
        // Key group q lands at image offsets 56 - 4q .. 59 - 4q.
        EXPECT_EQ(offset, static_cast<std::size_t>(56 - 4 * (i / 4) + i % 4)) << "key byte " << i;
    }
    // With 36 key bytes for 36 slots, every slot being hit also means that no two bytes share one.
    for (bool c : covered) EXPECT_TRUE(c);
}

TEST(EfuseFields, TableMatchesTheImageLayout) {
    EXPECT_EQ(EFUSE_SIZE, 288U);
    EXPECT_EQ(EFUSE_IDX_START.at("WIFI_MAC2"), 66U);
    EXPECT_EQ(EFUSE_IDX_LEN.at("WIFI_MAC2"), 6U);
    EXPECT_EQ(EFUSE_IDX_START.at("SWD_KEY"), 8U);
    EXPECT_EQ(EFUSE_IDX_LEN.at("SWD_KEY"), 16U);
    EXPECT_EQ(EFUSE_IDX_LEN.at("NULL"), 0U);
    // Equal sizes mean that no two fields have the same name, as the lookup would hold just one
    // entry for both.
    EXPECT_EQ(EFUSE_IDX_START.size(), EFUSE_FIELDS.size());
    for (const EfuseField& f : EFUSE_FIELDS) EXPECT_LE(f.start + f.length, 120U) << f.name;
}

}  // namespace
}  // namespace zn417
