/*
 * Tests platform::replaceFile, which moves a new file onto a target name and returns 0 or an errno
 * value. Each case builds files in its own temporary directory and then checks the target's bytes
 * and whether the source name is gone. The failure case points at a directory that does not exist,
 * so the rename must fail.
 */
#include "base/ReplaceFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// Per-test temporary directory, removed with everything in it when the object goes out of scope.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "replace-file-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern already holds the created path when
        // m_path copies it.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    ~Scratch() { fs::remove_all(m_path); }
    fs::path operator/(const char* name) const { return m_path / name; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ReplaceFile, TheNewFileTakesTheNameWhetherOrNotOneWasThere)
{
    // Runs once with no target file and once with a longer earlier target, so leftover bytes of
    // "an earlier image, longer" would show in contentOf.
    for (const bool earlier : {false, true}) {
        Scratch dir;
        std::ofstream(dir / "new") << "new image";
        if (earlier)
            std::ofstream(dir / "out") << "an earlier image, longer";

        EXPECT_EQ(platform::replaceFile((dir / "new").c_str(), (dir / "out").c_str()), 0);
        EXPECT_EQ(contentOf(dir / "out"), "new image") << earlier;
        EXPECT_FALSE(fs::exists(dir / "new")) << earlier;
    }
}

// A name that cannot be given: the new file goes and the error is told.
TEST(ReplaceFile, AFailedRenameRemovesTheNewFile)
{
    Scratch dir;
    std::ofstream(dir / "new") << "new image";

    // The missing parent directory makes the rename fail with ENOENT; the empty scratch directory
    // afterwards shows the new file was removed as well.
    EXPECT_EQ(platform::replaceFile((dir / "new").c_str(), (dir / "missing" / "out").c_str()),
              ENOENT);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
