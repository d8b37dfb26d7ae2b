// GetTempPathW: a private directory of the user's own below $TMPDIR when set,
// otherwise below /tmp; never a shared directory itself.

#include "shell/PathText.h"
#include "shell/Shell.h"
#include "shell/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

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
        return usual;

    // The usual name is taken: one fresh directory per base, for the life of
    // the process, replaced only if it stops being private.
    static std::mutex mutex;
    static std::map<std::string, std::string> fresh;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = fresh.find(base);
    if (known != fresh.end() && isPrivateDirectory(known->second))
        return known->second;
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
    return dir;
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
