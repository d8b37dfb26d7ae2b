// GetTempPathW: a private directory of the user's own below $TMPDIR when set,
// otherwise below /tmp; never a shared directory itself.

#include "shell/PathText.h"
#include "shell/Shell.h"
#include "shell/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// "<name>.BMP." and the six characters that mkostemp puts for XXXXXX.
bool isScratchName(const char* name)
{
    static const char kMark[] = ".BMP.";
    constexpr std::size_t kMarkLength = sizeof(kMark) - 1;
    constexpr std::size_t kRandom = 6;
    const std::size_t length = std::strlen(name);
    if (length < kMarkLength + kRandom)
        return false;
    const char* tail = name + length - kRandom;
    if (std::strncmp(tail - kMarkLength, kMark, kMarkLength) != 0)
        return false;
    for (std::size_t i = 0; i < kRandom; ++i) {
        const char c = tail[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Cleans a directory the first time this process is given it: scratch files
// found then are an earlier run's, since none of ours is made before.
std::string firstUse(std::string dir)
{
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mutex);
    if (seen.insert(dir).second)
        removeLeftoverScratchFiles(dir);
    return dir;
}

} // namespace

void removeLeftoverScratchFiles(const std::string& dir)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(dir.c_str()), ::closedir);
    if (!entries)
        return;
    const int fd = ::dirfd(entries.get());
    while (const dirent* entry = ::readdir(entries.get())) {
        if (!isScratchName(entry->d_name))
            continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(fd, entry->d_name, 0);
    }
}

bool isPrivateDirectory(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

std::string privateTempDirectory(const std::string& base)
{
    const std::string usual = base + "/sorvik-" + std::to_string(geteuid());
    if (mkdir(usual.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (isPrivateDirectory(usual))
        return firstUse(usual);

    // The usual name is taken: one fresh directory per base, for the life of
    // the process, replaced only if it stops being private.
    static std::mutex mutex;
    static std::map<std::string, std::string> fresh;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = fresh.find(base);
    if (known != fresh.end() && isPrivateDirectory(known->second))
        return firstUse(known->second);
    std::vector<char> pattern(usual.begin(), usual.end());
    const std::string suffix = "-XXXXXX";
    pattern.insert(pattern.end(), suffix.begin(), suffix.end());
    pattern.push_back('\0');
    if (!mkdtemp(pattern.data()))
        return {};
    const std::string dir = pattern.data();
    if (!isPrivateDirectory(dir))
        return {};
    fresh[base] = dir;
    return firstUse(dir);
}

} // namespace platform

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::string base = "/tmp";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/')
        base = tmpdir;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    std::string dir = platform::privateTempDirectory(base);
    if (dir.empty())
        return 0;
    dir += '/';

    const auto wide = platform::fromUtf8Path(dir);
    if (!wide)
        return 0;
    const DWORD length = static_cast<DWORD>(wide->size());
    if (!lpBuffer || nBufferLength < length + 1)
        return length + 1;
    wide->copy(lpBuffer, wide->size());
    lpBuffer[length] = 0;
    return length;
}
