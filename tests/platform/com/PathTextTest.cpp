/*
 * Tests conversion between UTF-16 and UTF-8 paths, which returns an empty optional for text that
 * could not convert unchanged in both directions.
 */
#include "shell/PathText.h"

#include <gtest/gtest.h>

using platform::fromUtf8Path;
using platform::toUtf8Path;

TEST(PathText, RoundTripsNonAsciiText)
{
    const std::u16string wide = u"/tmp/Sc\u00e4n \u4e2d\U0001F4C4.BMP";
    const auto utf8 = toUtf8Path(wide);
    ASSERT_TRUE(utf8);
    // ä takes 2 bytes, 中 takes 3, and the document symbol outside the BMP takes 4, coming from a
    // surrogate pair.
    EXPECT_EQ(*utf8, "/tmp/Sc\xC3\xA4n \xE4\xB8\xAD\xF0\x9F\x93\x84.BMP");
    const auto back = fromUtf8Path(*utf8);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, wide);
}

TEST(PathText, RefusesTextThatWouldChangeThePath)
{
    EXPECT_FALSE(toUtf8Path(u"a\xD800"));                 // lone high surrogate
    EXPECT_FALSE(toUtf8Path(u"a\xDC00z"));                // lone low surrogate
    EXPECT_FALSE(toUtf8Path(std::u16string(u"a\0b", 3))); // zero unit
    EXPECT_FALSE(fromUtf8Path("a\xFF"));
    // C0 AF would decode to '/' in two bytes, so accepting it could add a path separator.
    EXPECT_FALSE(fromUtf8Path("\xC0\xAF"));     // overlong '/'
    EXPECT_FALSE(fromUtf8Path("\xE2\x82"));     // cut short
    EXPECT_FALSE(fromUtf8Path("\xED\xA0\x80")); // encoded surrogate
    EXPECT_FALSE(fromUtf8Path(std::string("a\0b", 3)));
}
