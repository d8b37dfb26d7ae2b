#include "OutputFile.h"

#include "Failure.h"
#include "base/ReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace client {

OutputFile::OutputFile(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".XXXXXX")
{
    m_fd.reset(::mkostemp(m_temporary.data(), O_CLOEXEC));
    if (!m_fd)
        fail(errno);
}

OutputFile::~OutputFile()
{
    if (m_fd) {
        m_fd.reset();
        ::unlink(m_temporary.c_str());
    }
}

void OutputFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd.get(), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::commit()
{
    // A new file gets what the umask leaves of 0666, as any file the user
    // makes; one that is replaced keeps its permissions.
    struct stat st;
    mode_t mode;
    if (::stat(m_path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Closed here, not by the owner: a write that fails late says so now.
    if (::fchmod(m_fd.get(), mode) != 0 || ::close(m_fd.release()) != 0) {
        const int error = errno;
        m_fd.reset();
        ::unlink(m_temporary.c_str());
        fail(error);
    }
    // Not renamed over the file there, which would cost a large scan a good
    // part of its time (scanimage does not wait for it either).
    if (const int error = platform::replaceFile(m_temporary.c_str(), m_path.c_str()))
        fail(error);
}

void OutputFile::fail(int error) const
{
    throw Failure("cannot write " + m_path + ": " + std::strerror(error));
}

} // namespace client
