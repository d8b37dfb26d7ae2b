/*
 * Checks readFileAsBase64 against QByteArray::toBase64 for files of seeded random bytes at many
 * sizes. It also checks that a file that cannot be opened makes the function return false and
 * leave the output string as it was. Each size case writes its file under TMPDIR, reads it back
 * through the function and removes it.
 */
#include "pipeline/FileBase64.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>
#include <string>

namespace {

QString filePath()
{
    return QDir(qEnvironmentVariable("TMPDIR")).filePath("base64.bin");
}

class FileBase64Size : public ::testing::TestWithParam<int> {};

// Small files are read a slice at a time, files from 8 MiB on in parts by
// several threads; the text is Qt's either way.
TEST_P(FileBase64Size, GivesQtsTextOfTheFile)
{
    QByteArray bytes(GetParam(), '\0');
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    // Starting from non-empty text shows the function replaces the string rather than appending to
    // it, so the zero-size case must come back empty.
    std::string text = "old";
    ASSERT_TRUE(readFileAsBase64(filePath(), text));
    EXPECT_TRUE(QByteArray::fromStdString(text) == bytes.toBase64());
    QFile::remove(filePath());
}

// 196608 is 3 × 65536, a whole number of Base64 groups with no padding, and 196609 adds one byte;
// the sizes near 8 << 20 straddle the threshold the test's comment names.
INSTANTIATE_TEST_SUITE_P(FileBase64, FileBase64Size,
                         ::testing::Values(0, 1, 2, 3, 4, 196608, 196609, (8 << 20) - 1, 8 << 20,
                                           (8 << 20) + 1, (8 << 20) + 2, (12 << 20) + 5, 16735894));

TEST(FileBase64, AFileThatCannotBeOpenedLeavesTheTextAlone)
{
    std::string text = "old";
    EXPECT_FALSE(readFileAsBase64(filePath() + ".missing", text));
    EXPECT_EQ(text, "old");
}

} // namespace
