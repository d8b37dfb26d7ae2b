// SHCreateStreamOnFileW: an IStream over a file descriptor.

#include "base/ReplaceFile.h"
#include "base/UniqueFd.h"
#include "com/ComObject.h"
#include "shell/PathText.h"
#include "shell/Shell.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

HRESULT errnoToResult(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case ELOOP: // a symbolic link at the path
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

// Puts the file at scratch in place of the one at path (replaceFile: a
// quarter of a second saved for a 256 MiB scan). The old file is held open
// across, and closed on a thread of its own, where freeing its blocks takes
// as long again.
void replace(const std::string& scratch, const std::string& path)
{
    platform::UniqueFd old(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (platform::replaceFile(scratch.c_str(), path.c_str()) != 0)
        return;
    if (!old)
        return;
    try {
        std::thread([old = std::move(old)] {}).detach();
    } catch (const std::system_error&) {
        // No thread: the old file is freed here, as it goes.
    }
}

class FileStream final : public platform::ComObject<IStream> {
public:
    explicit FileStream(platform::UniqueFd fd) : m_fd(std::move(fd)) {}

    // A stream that writes a new file at scratch and, once released, puts it
    // in place of path.
    FileStream(platform::UniqueFd fd, std::string scratch, std::string path)
        : m_fd(std::move(fd)), m_scratch(std::move(scratch)), m_path(std::move(path))
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return queryInterfaces(riid, ppvObject, IID_IStream);
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb != 0)
            return E_INVALIDARG;
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::read(m_fd.get(), static_cast<char*>(pv) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (pcbRead)
                    *pcbRead = done;
                return STG_E_READFAULT;
            }
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        if (pcbRead)
            *pcbRead = done;
        return done < cb ? S_FALSE : S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb != 0)
            return E_INVALIDARG;
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::write(m_fd.get(), static_cast<const char*>(pv) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (pcbWritten)
                    *pcbWritten = done;
                return errno == EBADF ? STG_E_ACCESSDENIED : STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        if (pcbWritten)
            *pcbWritten = done;
        return S_OK;
    }

    HRESULT Seek(std::int64_t dlibMove, DWORD dwOrigin, std::uint64_t* plibNewPosition) override
    {
        int whence;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            whence = SEEK_SET;
            break;
        case STREAM_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case STREAM_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        const off_t pos = ::lseek(m_fd.get(), static_cast<off_t>(dlibMove), whence);
        if (pos < 0)
            return STG_E_INVALIDFUNCTION;
        if (plibNewPosition)
            *plibNewPosition = static_cast<std::uint64_t>(pos);
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t libNewSize) override
    {
        if (libNewSize > static_cast<std::uint64_t>(INT64_MAX))
            return STG_E_INVALIDFUNCTION;
        return ::ftruncate(m_fd.get(), static_cast<off_t>(libNewSize)) == 0 ? S_OK
                                                                            : STG_E_WRITEFAULT;
    }

    HRESULT Commit(DWORD /*grfCommitFlags*/) override { return S_OK; }

private:
    ~FileStream() override
    {
        m_fd.reset();
        if (!m_scratch.empty())
            replace(m_scratch, m_path);
    }

    platform::UniqueFd m_fd;
    const std::string m_scratch; // empty: the stream writes its file in place
    const std::string m_path;
};

// A new file beside path, for a stream that replaces path once released: a
// reader that still has the old file open keeps reading the old bytes.
int openScratchBeside(const std::string& path, std::string& scratch)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EISDIR;
        return -1;
    }
    scratch = path + ".XXXXXX";
    int fd;
    do
        fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm)
{
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (!pszFile)
        return E_INVALIDARG;

    std::u16string_view wide(pszFile);
    const auto path = platform::toUtf8Path(wide);
    if (!path || path->empty())
        return E_INVALIDARG;

    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (grfMode & 0x3) {
    case STGM_READ:
        flags |= O_RDONLY;
        break;
    case STGM_WRITE:
        flags |= O_WRONLY;
        break;
    case STGM_READWRITE:
        flags |= O_RDWR;
        break;
    default:
        return E_INVALIDARG;
    }
    const bool create = grfMode & STGM_CREATE;
    if (create && (grfMode & 0x3) == STGM_READ)
        return E_INVALIDARG; // creating needs write access

    std::string scratch;
    int fd;
    if (create) {
        fd = openScratchBeside(*path, scratch);
    } else {
        do
            fd = ::open(path->c_str(), flags, 0600);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return errnoToResult(errno);

    platform::UniqueFd owned(fd);
    const std::string removeOnFailure = scratch;
    FileStream* stream = create ? new (std::nothrow)
                                      FileStream(std::move(owned), std::move(scratch), *path)
                                : new (std::nothrow) FileStream(std::move(owned));
    if (!stream) {
        if (create)
            ::unlink(removeOnFailure.c_str());
        return E_OUTOFMEMORY;
    }
    *ppstm = stream;
    return S_OK;
}
