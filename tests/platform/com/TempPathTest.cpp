/*
 * Checks how GetTempPathW picks a per-user directory below TMPDIR or /tmp, and how
 * platform::privateTempDirectory creates, reuses or replaces a directory that only the effective
 * user may use. The helpers build the expected "<base>/sorvik-<euid>" name and turn ASCII paths
 * into the UTF-16 text the API returns. ScopedEnv sets TMPDIR for one test body. The parameterized
 * cases plant an entry at the expected name first, then check that a suffixed fresh directory is
 * chosen and that the planted entry keeps its mode and owner. One test runs GetTempPathW in a
 * forked child with its own mount namespace and reports back through exit codes; the last checks
 * what the first use of a directory removes.
 */
#include "ScratchDir.h"
#include "shell/Shell.h"
#include "shell/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each byte becomes one UTF-16 unit, so the result equals the API's text only for ASCII input,
// which is all the tests pass.
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// On success GetTempPathW returns the length without the terminator; when the buffer is too small
// it returns the size it needs. So 0 or any value of 1024 or more gives an empty string, and
// otherwise the terminator is dropped: a return of 18 keeps 18 units.
std::u16string tempPath()
{
    WCHAR buffer[1024];
    const DWORD length = GetTempPathW(1024, buffer);
    if (length == 0 || length >= 1024)
        return {};
    return std::u16string(buffer, length);
}

// For base "/tmp" and an effective uid of 1000 this gives "/tmp/sorvik-1000", the name both
// functions try first.
std::string ownDirBelow(const std::string& base)
{
    return base + "/sorvik-" + std::to_string(geteuid());
}

} // namespace

TEST(GetTempPathW, UsesAPrivateDirectoryInsideTmpdir)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string own = ownDirBelow(dir.path());
    ScopedEnv env("TMPDIR", dir.path().c_str());
    // The returned path ends in '/', so the expected text is the directory name plus one slash.
    EXPECT_EQ(tempPath(), wide(own + "/"));
    EXPECT_TRUE(platform::isPrivateDirectory(own));

    // Trailing slashes on TMPDIR must not show up in the result: "<dir>//" still gives "<own>/".
    ScopedEnv slashed("TMPDIR", (dir.path() + "//").c_str());
    EXPECT_EQ(tempPath(), wide(own + "/"));
}

// A shared TMPDIR such as /tmp itself: the files still go to a directory of
// the user's own, never beside other users' files.
TEST(GetTempPathW, WorldWritableTmpdirGetsAPrivateDirectory)
{
    // 01777 is a sticky, world-writable directory like /tmp, and 0777 is the same without the
    // sticky bit; both must still yield the private subdirectory.
    for (const mode_t mode : {01777, 0777}) {
        ScratchDir dir;
        ASSERT_TRUE(dir.valid());
        ASSERT_EQ(chmod(dir.path().c_str(), mode), 0);
        ScopedEnv env("TMPDIR", dir.path().c_str());
        // std::oct makes the failure message show the mode as octal digits.
        EXPECT_EQ(tempPath(), wide(ownDirBelow(dir.path()) + "/")) << std::oct << mode;
        EXPECT_TRUE(platform::isPrivateDirectory(ownDirBelow(dir.path())));
    }
}

TEST(GetTempPathW, WithoutTmpdirUsesTheUsersOwnDirectory)
{
    // This test uses the real /tmp, so it creates or reuses the user's own directory there.
    ScopedEnv env("TMPDIR", nullptr);
    const std::string own = ownDirBelow("/tmp");
    EXPECT_EQ(tempPath(), wide(own + "/"));

    struct stat st;
    // lstat does not follow a symbolic link, so S_ISDIR rejects a link to a directory; the mask
    // 077 keeps the group and other bits, and all of them must be clear.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(GetTempPathW, RelativeTmpdirIsIgnored)
{
    ScopedEnv env("TMPDIR", "relative/dir");
    // A TMPDIR that is not absolute is treated as if unset, so the result falls back to /tmp.
    EXPECT_EQ(tempPath(), wide(ownDirBelow("/tmp") + "/"));
}

TEST(GetTempPathW, SmallBufferGetsTheSizeNeededAndNothingWritten)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    ScopedEnv env("TMPDIR", dir.path().c_str());
    // For an own path of 20 characters, needed is 22: the name, the trailing '/' and the
    // terminating zero.
    const DWORD needed = DWORD(ownDirBelow(dir.path()).size() + 2); // '/' and terminator

    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // With room for only 4 units the call returns the needed size, terminator included, and the
    // check on buffer[0] shows that nothing was written.
    EXPECT_EQ(GetTempPathW(4, buffer), needed);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(GetTempPathW(0, nullptr), needed);

    std::u16string exact(needed, u'x');
    // A buffer of exactly the needed size succeeds: the return drops to needed - 1, the length
    // without the terminator, and the last unit holds the zero.
    EXPECT_EQ(GetTempPathW(needed, exact.data()), needed - 1);
    EXPECT_EQ(exact.back(), u'\0');
}

TEST(PrivateTempDirectory, IsCreatedForTheUserOnly)
{
    ScratchDir base;
    ASSERT_TRUE(base.valid());
    // With umask 0 the 0700 checked below is the mode the function sets itself, not one narrowed
    // by the process mask; the old mask is put back at once so later tests see it unchanged.
    const mode_t oldMask = umask(0);
    const std::string dir = platform::privateTempDirectory(base.path());
    umask(oldMask);

    EXPECT_EQ(dir, ownDirBelow(base.path()));
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call finds the same directory.
    EXPECT_EQ(platform::privateTempDirectory(base.path()), dir);
}

// what names the case in test output and in the generated test name.
struct Planted {
    const char* what;
    // Plants something at path; false skips the case.
    std::function<bool(const std::string& path, const std::string& base)> plant;
};

// gtest calls this to print a parameter, so failures show the case's description instead of raw
// bytes.
void PrintTo(const Planted& planted, std::ostream* os)
{
    *os << planted.what;
}

class PlantedDirectory : public ::testing::TestWithParam<Planted> {};

// The usual name is taken: a fresh private directory instead, the same one
// on later calls, and nothing is written to what was planted.
TEST_P(PlantedDirectory, GivesAFreshPrivateDirectory)
{
    ScratchDir base;
    ASSERT_TRUE(base.valid());
    const std::string path = ownDirBelow(base.path());
    if (!GetParam().plant(path, base.path()))
        GTEST_SKIP() << "needs root to plant a directory of another user";
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    const std::string dir = platform::privateTempDirectory(base.path());
    // rfind from position 0 tests for a prefix: the fresh name must start with the usual name and
    // a '-'.
    EXPECT_EQ(dir.rfind(path + "-", 0), 0u) << dir;
    // The seven extra characters are the '-' and a six-character suffix.
    EXPECT_EQ(dir.size(), path.size() + 7);
    EXPECT_TRUE(platform::isPrivateDirectory(dir));
    EXPECT_EQ(platform::privateTempDirectory(base.path()), dir);

    struct stat after;
    // lstat again, so a planted symbolic link is examined itself; a mode and owner equal to before
    // show that nothing was changed on it.
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

// A fresh directory that stops being private is replaced by another one.
TEST(PrivateTempDirectory, FreshDirectoryIsReplacedWhenNoLongerPrivate)
{
    ScratchDir base;
    ASSERT_TRUE(base.valid());
    const std::string path = ownDirBelow(base.path());
    // The directory is created 0700 and then widened by chmod, so the umask cannot narrow the 0777
    // that makes the usual name unusable.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    const std::string first = platform::privateTempDirectory(base.path());
    ASSERT_FALSE(first.empty());
    // Widening the fresh directory to 0755 makes it readable by others, which must make the next
    // call give another directory.
    ASSERT_EQ(chmod(first.c_str(), 0755), 0);
    const std::string second = platform::privateTempDirectory(base.path());
    EXPECT_NE(second, first);
    EXPECT_TRUE(platform::isPrivateDirectory(second));
}

TEST(PrivateTempDirectory, UnusableBaseGivesNothing)
{
    // The pid in the name keeps the base from existing; a base that cannot be used yields an empty
    // string.
    EXPECT_EQ(platform::privateTempDirectory("/nonexistent-" + std::to_string(getpid())), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedDirectory,
    ::testing::Values(Planted{"world writable",
                              [](const std::string& path, const std::string&) {
                                  // mkdir and then chmod, so the intended mode holds whatever the
                                  // umask is.
                                  return mkdir(path.c_str(), 0700) == 0 &&
                                         chmod(path.c_str(), 0777) == 0;
                              }},
                      Planted{"group writable",
                              [](const std::string& path, const std::string&) {
                                  return mkdir(path.c_str(), 0700) == 0 &&
                                         chmod(path.c_str(), 0770) == 0;
                              }},
                      Planted{"readable by others",
                              [](const std::string& path, const std::string&) {
                                  return mkdir(path.c_str(), 0700) == 0 &&
                                         chmod(path.c_str(), 0755) == 0;
                              }},
                      Planted{"symbolic link to a directory",
                              [](const std::string& path, const std::string& base) {
                                  // The link points at a 0700 directory of this user, so only its
                                  // being a link can make it unacceptable.
                                  const std::string target = base + "/elsewhere";
                                  return mkdir(target.c_str(), 0700) == 0 &&
                                         symlink(target.c_str(), path.c_str()) == 0;
                              }},
                      Planted{"regular file",
                              [](const std::string& path, const std::string&) {
                                  FILE* f = fopen(path.c_str(), "w");
                                  return f && fclose(f) == 0;
                              }},
                      Planted{"directory of another user",
                              [](const std::string& path, const std::string&) {
                                  // Giving a directory to another uid needs root; returning false
                                  // makes the test skip.
                                  if (geteuid() != 0)
                                      return false;
                                  return mkdir(path.c_str(), 0700) == 0 &&
                                         chmod(path.c_str(), 0777) == 0 &&
                                         chown(path.c_str(), 65534, 65534) == 0;
                              }}),
    [](const ::testing::TestParamInfo<Planted>& info) {
        // Generated test names may hold only letters, digits and '_', so "world writable" becomes
        // "world_writable".
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// GetTempPathW itself without TMPDIR, with /tmp/sorvik-<uid> squatted: run in
// a child with a private mount namespace whose /tmp is a scratch directory.
// The squatter is another user when the test runs as root.
TEST(GetTempPathW, SquattedDirectoryInTmpGivesAFreshPrivateOne)
{
    ScratchDir scratch;
    ASSERT_TRUE(scratch.valid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every mount is marked private and recursive before the bind, which keeps the bind of the
        // scratch directory over /tmp inside the child's namespace; code 2 means this could not be
        // set up and leads to a skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(scratch.path().c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
            _exit(2);
        const std::string own = ownDirBelow("/tmp");
        // /tmp gets the sticky, world-writable mode of a usual /tmp, and the squatted own
        // directory is widened to 0777.
        if (chmod("/tmp", 01777) != 0 || mkdir(own.c_str(), 0700) != 0 ||
            chmod(own.c_str(), 0777) != 0)
            _exit(3);
        // EINVAL from chown means the target uid has no mapping, as inside a user namespace
        // without it; code 6 leads to a skip, and other failures give 3.
        if (geteuid() == 0 && chown(own.c_str(), 65534, 65534) != 0)
            _exit(errno == EINVAL ? 6 : 3);
        // Without TMPDIR, GetTempPathW must use /tmp, which here is the scratch directory.
        unsetenv("TMPDIR");
        WCHAR buffer[1024];
        const DWORD length = GetTempPathW(1024, buffer);
        if (length == 0 || length >= 1024)
            _exit(4);
        const std::u16string dir(buffer, length);
        // Each UTF-16 unit narrows back to one char, which is right for the ASCII path; the last
        // unit, the '/', is cut off.
        const std::string path(dir.begin(), dir.end() - 1); // ASCII; no trailing '/'
        if (path.rfind(own + "-", 0) != 0 || !platform::isPrivateDirectory(path))
            _exit(5);
        // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that ends by a signal fails here; only codes 2 and 6 skip, and any other code but 0
    // fails the test.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no private mount namespace (needs root)";
    if (WEXITSTATUS(status) == 6)
        GTEST_SKIP() << "root of a user namespace without another user to squat as";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a run killed mid-scan leaves in its private directory goes the first
// time a process is given that directory; everything else stays, and so does
// what is written there later (a scan in progress).
TEST(PrivateTempDirectory, FirstUseRemovesOnlyLeftoverScratchFiles)
{
    ScratchDir base;
    ASSERT_TRUE(base.valid());
    const std::string own = ownDirBelow(base.path());
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    // One byte is written, so each planted name is a non-empty regular file.
    auto plant = [&](const std::string& name) {
        FILE* f = fopen((own + "/" + name).c_str(), "w");
        return f && fputs("x", f) >= 0 && fclose(f) == 0;
    };
    auto present = [&](const std::string& name) {
        struct stat st;
        return lstat((own + "/" + name).c_str(), &st) == 0;
    };

    // From the table, a leftover is a regular file whose name ends in ".BMP." followed by exactly
    // six letters or digits. Five or seven characters, a '-', a lowercase "bmp" or "PNG" all keep
    // a file, while the part before ".BMP" may be anything.
    const struct {
        std::string name;
        bool leftover;
    } files[] = {
        {"test_0-Flatbed.BMP.a1B2c3", true},
        {"test_1-Flatbed.BMP.ZZZZZZ", true},
        {"odd name.BMP.000000", true},
        {"test_0-Flatbed.BMP", false},
        {"notes.txt", false},
        {"test_0-Flatbed.BMP.a1B2c", false},
        {"test_0-Flatbed.BMP.a1B2c3d", false},
        {"test_0-Flatbed.BMP.a1-2c3", false},
        {"test_0-Flatbed.bmp.a1B2c3", false},
        {"test_0-Flatbed.PNG.a1B2c3", false},
    };
    for (const auto& file : files)
        ASSERT_TRUE(plant(file.name)) << file.name;
    // Not regular files, though named like one: kept, and so is the target.
    ASSERT_EQ(mkdir((own + "/dir.BMP.abcdef").c_str(), 0700), 0);
    // The inner file sits inside a directory named like a leftover and must survive, so removal
    // does not descend into directories.
    ASSERT_TRUE(plant("dir.BMP.abcdef/inner.BMP.abcdef"));
    ASSERT_EQ(symlink("notes.txt", (own + "/link.BMP.abcdef").c_str()), 0);

    // The own directory is private, so it is returned as is, and this call is its first use.
    ASSERT_EQ(platform::privateTempDirectory(base.path()), own);
    for (const auto& file : files)
        EXPECT_EQ(present(file.name), !file.leftover) << file.name;
    EXPECT_TRUE(present("dir.BMP.abcdef/inner.BMP.abcdef"));
    EXPECT_TRUE(present("link.BMP.abcdef"));

    // A file written after the first use must survive later calls, since it may belong to a scan
    // in progress.
    ASSERT_TRUE(plant("test_0-Flatbed.BMP.Qw3rty"));
    ASSERT_EQ(platform::privateTempDirectory(base.path()), own);
    EXPECT_TRUE(present("test_0-Flatbed.BMP.Qw3rty")) << "a later call removed a scan's file";
}
