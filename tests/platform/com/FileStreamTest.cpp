/*
 * Tests SHCreateStreamOnFileW and the IStream it returns. Each test works in a fresh ScratchDir.
 * The tests cover create, write, read and seek, emptying an existing file on create, and read-only
 * mode. They also cover refusing symbolic links, missing files and bad arguments, and answering
 * only IStream and IUnknown. With STGM_CREATE, the old file keeps its name and bytes until the
 * stream is released; only then does the new file take the name, with mode 0600.
 */
#include "ScratchDir.h"
#include "com/ComPtr.h"
#include "shell/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Widens each byte to one UTF-16 unit, which is correct only for ASCII paths.
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// {1221DB62-F3D8-11D4-825D-00104B3646C0}
constexpr IID kOtherIid = {
    0x1221DB62, 0xF3D8, 0x11D4, {0x82, 0x5D, 0x00, 0x10, 0x4B, 0x36, 0x46, 0xC0}};

class FileStreamTest : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp skips the test body, so no test runs without a directory.
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }
    std::string file(const char* name) const { return m_dir.path() + "/" + name; }

    ScratchDir m_dir;
};

} // namespace

TEST_F(FileStreamTest, CreatesWritesAndReadsBack)
{
    const std::string path = file("Top.BMP");
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileW(wide(path).c_str(), STGM_CREATE | STGM_READWRITE, stream.put()),
              S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("BM1234", 6, &written), S_OK);
    EXPECT_EQ(written, 6u);

    // Set to 99 beforehand so that the check shows Seek really wrote the new position.
    std::uint64_t pos = 99;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos, 0u);
    char buffer[16] = {};
    ULONG read = 0;
    // Asking for 16 bytes when 6 remain returns the 6 bytes with S_FALSE.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_FALSE); // fewer than asked: the end
    EXPECT_EQ(std::string(buffer, read), "BM1234");
    // At the end, a read returns 0 bytes and S_FALSE as well.
    EXPECT_EQ(stream->Read(buffer, 1, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    // The file's contents are checked only after the stream is released.
    stream.reset();

    EXPECT_EQ(contents(path), "BM1234");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; a created file gets owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileStreamTest, CreateEmptiesAnExistingFile)
{
    const std::string path = file("old.BMP");
    writeFile(path, "a long old scan");
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileW(wide(path).c_str(), STGM_CREATE | STGM_READWRITE, stream.put()),
              S_OK);
    EXPECT_EQ(stream->Write("new", 3, nullptr), S_OK);
    stream.reset();
    EXPECT_EQ(contents(path), "new");
}

// The new file takes the name when the stream goes: until then the name
// holds the old bytes, and a reader of the old file keeps them after.
TEST_F(FileStreamTest, CreateReplacesTheFileOnlyOnceReleased)
{
    const std::string path = file("scan.BMP");
    writeFile(path, "the earlier scan");
    // Opened before the stream, so it keeps reading the earlier file after that file loses its
    // name.
    std::ifstream reader(path, std::ios::binary);
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileW(wide(path).c_str(), STGM_CREATE | STGM_READWRITE, stream.put()),
              S_OK);
    EXPECT_EQ(stream->Write("the next", 8, nullptr), S_OK);
    // While the stream lives, the name still holds the earlier bytes, not the 8 bytes just
    // written.
    EXPECT_EQ(contents(path), "the earlier scan");
    stream.reset();

    EXPECT_EQ(contents(path), "the next");
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "the earlier scan");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        names.push_back(entry.path().filename().string());
    // The directory holds only the target name, so no temporary file is left beside it.
    EXPECT_EQ(names, std::vector<std::string>{"scan.BMP"}) << "nothing left beside it";
}

TEST_F(FileStreamTest, ReadOnlyStreamReadsAndCannotWrite)
{
    const std::string path = file("in.BMP");
    writeFile(path, "data");
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileW(wide(path).c_str(), STGM_READ, stream.put()), S_OK);
    std::uint64_t size = 0;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &size), S_OK);
    EXPECT_EQ(size, 4u);
    // From the end at 4, seeking by -2 gives position 2, so the next two bytes read are "ta".
    EXPECT_EQ(stream->Seek(-2, STREAM_SEEK_CUR, nullptr), S_OK);
    char buffer[2];
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer, 2, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "ta");
    // Only failure is checked, not a particular HRESULT; the file's bytes must be unchanged
    // afterwards.
    EXPECT_TRUE(FAILED(stream->Write("x", 1, nullptr)));
    stream.reset();
    EXPECT_EQ(contents(path), "data");
}

TEST_F(FileStreamTest, MissingFileIsNotFound)
{
    // A non-null value beforehand shows that a failure writes null to the out pointer.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(SHCreateStreamOnFileW(wide(file("missing")).c_str(), STGM_READ, &stream),
              STG_E_FILENOTFOUND);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(FileStreamTest, SymbolicLinkIsNotFollowed)
{
    const std::string target = file("target");
    const std::string link = file("Top.BMP");
    writeFile(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    // Both creating and reading through the link must fail, and the target's contents must stay as
    // they were.
    for (DWORD mode : {DWORD(STGM_CREATE | STGM_READWRITE), DWORD(STGM_READ)}) {
        IStream* stream = reinterpret_cast<IStream*>(1);
        EXPECT_TRUE(FAILED(SHCreateStreamOnFileW(wide(link).c_str(), mode, &stream))) << mode;
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(contents(target), "precious");
}

TEST_F(FileStreamTest, BadArgumentsAreRefused)
{
    IStream* stream = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(nullptr, STGM_READ, &stream), E_INVALIDARG);
    // An empty path is refused like a null one.
    EXPECT_EQ(SHCreateStreamOnFileW(u"", STGM_READ, &stream), E_INVALIDARG);
    EXPECT_EQ(SHCreateStreamOnFileW(wide(file("x")).c_str(), STGM_READ, nullptr), E_INVALIDARG);
    // A trailing lone high surrogate has no UTF-8 form, so the name is refused rather than
    // altered.
    const std::u16string lone = wide(file("x")) + u'\xD800';
    EXPECT_EQ(SHCreateStreamOnFileW(lone.c_str(), STGM_CREATE | STGM_READWRITE, &stream),
              E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(FileStreamTest, StreamAnswersForIStreamOnly)
{
    ComPtr<IStream> stream;
    ASSERT_EQ(
        SHCreateStreamOnFileW(wide(file("q")).c_str(), STGM_CREATE | STGM_READWRITE, stream.put()),
        S_OK);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    // Both pointers are compared as void*, so the IUnknown pointer must be the stream pointer
    // itself.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(stream.get()));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(kOtherIid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}
