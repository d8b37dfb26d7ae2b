/*
 * Compares encodeBase64, writing into a buffer of base64Size bytes, with QByteArray::toBase64. It
 * runs on random data of many lengths and on every byte value in both orders; any difference in
 * length or text fails.
 */
#include "pipeline/Base64Encoder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <random>
#include <string>

namespace {

class Base64Length : public ::testing::TestWithParam<std::size_t> {};

// Random bytes of every value, so that every character and every padding
// shows; lengths around the encoder's steps of 3 and 6 bytes and large ones.
TEST_P(Base64Length, GivesQtsText)
{
    const std::size_t size = GetParam();
    // Seeding with the size gives each length the same bytes on every run.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (char& byte : data)
        byte = static_cast<char>(random());

    // One '#' past base64Size acts as a guard: it survives only if the encoder writes no more than
    // base64Size bytes.
    std::string text(base64Size(size) + 1, '#');
    encodeBase64(reinterpret_cast<const std::uint8_t*>(data.data()), size, text.data());

    EXPECT_EQ(text.back(), '#') << "wrote past its size";
    text.pop_back();
    // fromRawData wraps the string's bytes without copying them; data outlives qt here.
    const QByteArray qt = QByteArray::fromRawData(data.data(), static_cast<int>(size)).toBase64();
    ASSERT_EQ(text.size(), static_cast<std::size_t>(qt.size()));
    EXPECT_TRUE(text == qt.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Base64Encoder, Base64Length,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                           17, 100, 65535, 65536, 196608, 196609, (1u << 20) + 2,
                                           16735894));

TEST(Base64Encoder, AllByteValues)
{
    std::string data;
    // 256 values up, then down, give 512 bytes. Since 512 % 3 is 2, the text ends in one '='
    // padding.
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    for (int i = 255; i >= 0; --i)
        data += static_cast<char>(i);
    std::string text(base64Size(data.size()), '\0');
    encodeBase64(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), text.data());
    EXPECT_EQ(QByteArray::fromStdString(text), QByteArray::fromStdString(data).toBase64());
}

} // namespace
