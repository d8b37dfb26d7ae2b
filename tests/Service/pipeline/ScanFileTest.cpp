/*
 * Tests ScanFile, which is opened on a path and then streams the file's Base64 text in pieces no
 * larger than kChunkSize, or appends that text to a string. Size cases check that the joined
 * pieces equal Qt's Base64 of the bytes and match size and base64Size. Other cases check that an
 * opened file keeps giving what it opened after a rename puts another file under its name. They
 * also check that missing paths, empty paths and directories give no ScanFile, and that a file
 * shrunk after opening makes appending fail.
 */
#include "pipeline/ScanFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <random>
#include <string>

namespace {

QString filePath()
{
    return QDir(qEnvironmentVariable("TMPDIR")).filePath("base64.bin");
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // An ASSERT here only returns from this helper; the QFile closes when it leaves scope, so the
    // bytes are on disk before the caller opens the path.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class ScanFileSize : public ::testing::TestWithParam<int> {};

// Sizes around the piece boundary and a scan's size: the pieces, joined, are
// Qt's text of the file, and none is larger than a chunk.
TEST_P(ScanFileSize, GivesQtsTextOfTheFileInPieces)
{
    const QByteArray bytes = randomBytes(GetParam());
    writeFile(filePath(), bytes);

    const std::optional<ScanFile> file = ScanFile::open(filePath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), static_cast<std::uint64_t>(bytes.size()));
    std::string text;
    std::size_t largest = 0;
    ASSERT_TRUE(file->writeBase64([&](const char* piece, std::size_t size) {
        largest = std::max(largest, size);
        text.append(piece, size);
    }));
    EXPECT_LE(largest, ScanFile::kChunkSize);
    EXPECT_EQ(text.size(), file->base64Size());
    EXPECT_TRUE(QByteArray::fromStdString(text) == bytes.toBase64());

    // appendBase64 must keep what the string held and add exactly the text writeBase64 gave.
    std::string appended = "old";
    ASSERT_TRUE(file->appendBase64(appended));
    EXPECT_EQ(appended, "old" + text);
    QFile::remove(filePath());
}

// Base64 turns every 3 bytes into 4 characters, so kSlice is the number of bytes whose text fills
// one chunk, rounded down to whole groups.
constexpr int kSlice = ScanFile::kChunkSize / 4 * 3;
INSTANTIATE_TEST_SUITE_P(ScanFile, ScanFileSize,
                         ::testing::Values(0, 1, 2, 3, 4, kSlice - 1, kSlice, kSlice + 1,
                                           2 * kSlice + 2, 16735894));

// The file keeps the bytes it had when it was opened, whatever comes under
// its name later.
TEST(ScanFile, ReadsTheFileItOpenedWhenANewOneTakesItsName)
{
    const QByteArray first = randomBytes(300000);
    writeFile(filePath(), first);
    const std::optional<ScanFile> file = ScanFile::open(filePath());
    ASSERT_TRUE(file);

    const QString next = filePath() + ".next";
    writeFile(next, randomBytes(1000));
    // rename replaces the name in one step; the opened ScanFile must still give the 300000 first
    // bytes, not the 1000 new ones.
    ASSERT_EQ(
        std::rename(QFile::encodeName(next).constData(), QFile::encodeName(filePath()).constData()),
        0);

    std::string text;
    ASSERT_TRUE(file->appendBase64(text));
    EXPECT_TRUE(QByteArray::fromStdString(text) == first.toBase64());
    QFile::remove(filePath());
}

TEST(ScanFile, WhatCannotBeOpenedIsNone)
{
    EXPECT_FALSE(ScanFile::open(filePath() + ".missing"));
    EXPECT_FALSE(ScanFile::open(QString()));
    EXPECT_FALSE(ScanFile::open(QDir(qEnvironmentVariable("TMPDIR")).path())); // a directory
}

// A file that shrinks after it was opened cannot give the text it announced.
TEST(ScanFile, AFileCutShortIsAFailure)
{
    writeFile(filePath(), randomBytes(kSlice * 2));
    const std::optional<ScanFile> file = ScanFile::open(filePath());
    ASSERT_TRUE(file);
    // Shrinking to kSlice + 5 bytes leaves fewer bytes than the size recorded at open, so the
    // announced text cannot be produced and appendBase64 must return false.
    ASSERT_TRUE(QFile::resize(filePath(), kSlice + 5));
    std::string text;
    EXPECT_FALSE(file->appendBase64(text));
    QFile::remove(filePath());
}

} // namespace
