/*
 * Holds client::decodeBase64InPlace and the incremental client::Base64Decoder to Qt's strict
 * decoder: for each text, every way of feeding it must give the same bytes or the same refusal.
 * decodedEachWay runs one text whole, in one oversized piece, a character at a time, in random
 * pieces of 1 to 7 characters and in pieces of 8. A decoder is built with the text's total length
 * and must also report done at the end. Fixed cases, random short texts and a 3 MB text use it,
 * and a last test holds the decoder to the announced length.
 */
#include "Base64Decoder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// What Qt makes of text: the decoded bytes, or nothing when it refuses it.
std::optional<std::string> qtDecoded(const std::string& text)
{
    // AbortOnBase64DecodingErrors makes Qt refuse a text with a bad character instead of skipping
    // it; the result is false when refused.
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

// The same, by a Base64Decoder given text in pieces of the sizes that
// pieceSize gives in turn.
template <class PieceSize>
std::optional<std::string> decodedInPieces(const std::string& text, PieceSize pieceSize)
{
    // The decoder is told the whole length up front.
    client::Base64Decoder decoder(text.size());
    std::string all;
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        // min keeps the last piece within the text; a size larger than what remains gives one
        // piece.
        const std::size_t n = std::min(text.size() - at, pieceSize());
        if (!decoder.decode(text.data() + at, n, bytes))
            return std::nullopt;
        all += bytes;
        at += n;
    }
    // Every piece being accepted is not enough: done must also agree once all the text is in.
    if (!decoder.done())
        return std::nullopt;
    return all;
}

// Whole, a character at a time, in pieces that split groups, in whole groups.
std::vector<std::optional<std::string>> decodedEachWay(const std::string& text)
{
    // Seeded by the length, so the random split is the same on every run.
    std::mt19937 random(static_cast<unsigned>(text.size()));
    // text.size() + 1 always exceeds what remains, so the text goes in as one piece; for the empty
    // text the loop never runs and only done is asked.
    return {decoded(text), decodedInPieces(text, [&] { return text.size() + 1; }),
            decodedInPieces(text, [] { return std::size_t(1); }),
            decodedInPieces(text, [&] { return std::size_t(random() % 7 + 1); }),
            decodedInPieces(text, [] { return std::size_t(8); })};
}

class Base64Text : public ::testing::TestWithParam<const char*> {};

TEST_P(Base64Text, IsTakenOrRefusedAsQtDoes)
{
    const std::string text = GetParam();
    for (const auto& result : decodedEachWay(text))
        EXPECT_EQ(result, qtDecoded(text));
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
    // '=' appears twice, so padding turns up more often than other characters.
    const std::string characters = "AZaz09+/==-_ \n.\x80";
    std::mt19937 random(42);
    for (int i = 0; i < 20000; ++i) {
        // Lengths 0 to 12.
        std::string text(random() % 13, ' ');
        for (char& ch : text)
            ch = characters[random() % characters.size()];
        for (const auto& result : decodedEachWay(text))
            ASSERT_EQ(result, qtDecoded(text)) << "\"" << text << "\"";
    }
}

TEST(Base64Decoder, LargeTextGivesItsBytes)
{
    // 3,000,002 bytes leaves 2 over a multiple of 3, so the encoded text ends in one '='.
    std::string bytes(3 * 1000 * 1000 + 2, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::string text = QByteArray::fromStdString(bytes).toBase64().toStdString();
    for (const auto& result : decodedEachWay(text))
        EXPECT_TRUE(result == bytes);
}

TEST(Base64Decoder, MoreTextThanAnnouncedIsRefused)
{
    // Announced 4: "QU" takes 2, "JDRA" would make 6, and after that refusal even "JD", which
    // would reach exactly 4, is refused.
    client::Base64Decoder decoder(4);
    std::string bytes;
    EXPECT_TRUE(decoder.decode("QU", 2, bytes));
    EXPECT_FALSE(decoder.decode("JDRA", 4, bytes));
    EXPECT_FALSE(decoder.decode("JD", 2, bytes)) << "refused for good";
}

} // namespace
