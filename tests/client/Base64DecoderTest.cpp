#include "Base64Decoder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <random>
#include <string>

namespace {

// What Qt makes of text: the decoded bytes, or nothing when it refuses it.
std::optional<std::string> qtDecoded(const std::string& text)
{
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded.toStdString();
}

std::optional<std::string> decoded(std::string text)
{
    if (!client::decodeBase64InPlace(text))
        return std::nullopt;
    return text;
}

class Base64Text : public ::testing::TestWithParam<const char*> {};

TEST_P(Base64Text, IsTakenOrRefusedAsQtDoes)
{
    const std::string text = GetParam();
    EXPECT_EQ(decoded(text), qtDecoded(text));
}

INSTANTIATE_TEST_SUITE_P(Base64Decoder, Base64Text,
                         ::testing::Values("", "QQ==", "QUI=", "QUJD", "QUJDRA==", "QUJDREVG", "QQ",
                                           "QUI", "Q", "QUJDR", "+/+/", "////", "AAAA",
                                           "QQ=", "QQ=A", "Q===", "====", "=",
                                           "QUJD=", "QUI=QUI=", "QU I=", "QUI=\n", "QUJ-", "QUJ_",
                                           "QUJ\xc3", "Q\x80JD", "QUJDRA=a", "QUJDRAa=", "AB=C"));

// Random texts over the alphabet's edges, padding and a few strangers.
TEST(Base64Decoder, AgreesWithQtOnRandomTexts)
{
    const std::string characters = "AZaz09+/==-_ \n.\x80";
    std::mt19937 random(42);
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 13, ' ');
        for (char& ch : text)
            ch = characters[random() % characters.size()];
        ASSERT_EQ(decoded(text), qtDecoded(text)) << "\"" << text << "\"";
    }
}

TEST(Base64Decoder, LargeTextGivesItsBytes)
{
    std::string bytes(3 * 1000 * 1000 + 2, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::string text = QByteArray::fromStdString(bytes).toBase64().toStdString();
    ASSERT_TRUE(client::decodeBase64InPlace(text));
    EXPECT_TRUE(text == bytes);
}

} // namespace
