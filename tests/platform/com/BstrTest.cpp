/*
 * Tests the BSTR functions: allocation by length or up to a terminator, length queries, freeing,
 * and platform::makeBstr. The checks cover the stored length, the terminator written after the
 * text, zero units inside the text, and null as the empty string.
 */
#include "com/Bstr.h"

#include <gtest/gtest.h>

#include <string>

TEST(Bstr, CopiesLengthAndTerminates)
{
    const std::u16string text = u"Scanner\u00e9";
    BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), text.size());
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), text);
    // A zero unit is always written one past the stored length, even though SysStringLen does not
    // count it.
    EXPECT_EQ(b[text.size()], u'\0');
    SysFreeString(b);
}

TEST(Bstr, LengthCountsEmbeddedZeroUnits)
{
    const char16_t text[] = {u'a', u'\0', u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'b');
    SysFreeString(b);
}

TEST(Bstr, NullSourceGivesZeroFilledString)
{
    BSTR b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    // The loop runs to i == 4 so that the terminator past the four units is checked as well.
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(b[i], u'\0');
    SysFreeString(b);
}

TEST(Bstr, NullIsTheEmptyString)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // SysAllocString of null gives null. SysAllocStringLen(u"", 0) below gives a real, non-null
    // empty string.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr); // no effect

    BSTR empty = SysAllocStringLen(u"", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);
}

TEST(Bstr, AllocStringStopsAtTheTerminator)
{
    BSTR b = SysAllocString(u"Top");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(std::u16string(b), u"Top");
    SysFreeString(b);
}

TEST(Bstr, LengthBeyondThePrefixIsRefused)
{
    // A length of 0xFFFFFFFF units does not fit the length prefix, so the call must return null
    // rather than a truncated allocation.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, HolderKeepsTheWholeTextAndFreesIt)
{
    const std::u16string text(u"test:0\0x", 8); // a zero unit inside stays
    // The holder is built from the u16string's size, so the zero unit at index 6 does not cut the
    // text short.
    const platform::Bstr held = platform::makeBstr(text);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(SysStringLen(held.get()), 8u);
    EXPECT_EQ(std::u16string(held.get(), 8), text);
    EXPECT_EQ(held.get()[8], u'\0');
}
