/*
 * Checks sameCode, which takes the stored code as a QByteArray and the given one as a std::string,
 * over a table of pairs. Each CodePair becomes one parameterized test that expects a match exactly
 * when the two hold the same bytes.
 */
#include "auth/AuthcodeMatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct CodePair {
    std::string stored;
    std::string given;
    bool same;
};

void PrintTo(const CodePair& pair, std::ostream* os)
{
    *os << '"' << pair.stored << "\" vs \"" << pair.given << '"';
}

class AuthcodeMatch : public ::testing::TestWithParam<CodePair> {};

TEST_P(AuthcodeMatch, OnlyTheSameBytesMatch)
{
    const CodePair& pair = GetParam();
    // The size is passed so that embedded NUL bytes stay in the array instead of ending it at the
    // first zero.
    const QByteArray stored(pair.stored.data(), static_cast<int>(pair.stored.size()));

    EXPECT_EQ(sameCode(stored, pair.given), pair.same);
}

using namespace std::string_literals;

// The "s" literals keep their NUL bytes; a plain literal would become a std::string that stops at
// the first NUL.
const CodePair kPairs[] = {
    {"1234", "1234", true},
    {"", "", true},
    {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true}, // UTF-8 as sent
    {"a\0b"s, "a\0b"s, true},                         // NUL bytes count as bytes
    {"1234", "1235", false},
    {"1234", "123", false},   // a prefix
    {"1234", "12345", false}, // one byte longer
    {"1234", "", false},
    {"", "1234", false},
    {"a", "a\0"s, false},
    {"a\0b"s, "a", false},
    {"abc", "ABC", false},
    {"1234", " 1234", false},
    {"\xc3\xa9", "e\xcc\x81", false}, // the same text, other bytes
};

INSTANTIATE_TEST_SUITE_P(Codes, AuthcodeMatch, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<CodePair>& info) {
                             // The names come from the index in kPairs, because the raw byte
                             // strings would not make valid test names.
                             return "pair" + std::to_string(info.index);
                         });

} // namespace
