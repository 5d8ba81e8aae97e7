// Text to and from the ODBC wide calls: Chinese and characters beyond the 16-bit
// range round-trip; what does not decode becomes U+FFFD instead of being dropped
// or read past.
#include "store/utf16.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

TEST(Utf16, TextRoundTripsAndBrokenTextBecomesReplacementCharacters) {
    const std::string chinese = "\xE7\x94\x9F\xE4\xBA\xA7\xE7\xBA\xBF A1";  // "生产线 A1"
    EXPECT_EQ(utf16FromUtf8(chinese), u"生产线 A1");
    EXPECT_EQ(utf8FromUtf16(u"生产线 A1"), chinese);
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
    EXPECT_EQ(utf16FromUtf8(emoji), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(emoji)), emoji);

    EXPECT_EQ(utf16FromUtf8("a\xFF"
                            "b"),
              u"a\xFFFD"
              "b");
    EXPECT_EQ(utf16FromUtf8("a\xE7\x94"), u"a\xFFFD\xFFFD");  // cut short at the end
    EXPECT_EQ(utf8FromUtf16(std::u16string(u"a\xD83D"
                                           "b")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, u'\xDE00')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zn417
