/*
 * Opens a scan with open(2) and keeps its descriptor along with the size fstat reported at open
 * time. It then encodes the file with positioned reads, so no shared file offset is involved.
 * writeBase64 reads up to kSliceSize bytes per step; that is a multiple of three, so every piece
 * of text is complete and only the last can carry padding. appendBase64 collects those pieces into
 * one string.
 */
#include "pipeline/ScanFile.h"

#include "pipeline/Base64Encoder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// Bytes read per piece: whole groups of three, so no padding inside the text.
constexpr std::size_t kSliceSize = ScanFile::kChunkSize / 4 * 3;

// Reads all of [from, from + size) of fd into data; false when the file ends
// before or fails.
bool readAt(int fd, std::uint64_t from, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        from += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<ScanFile> ScanFile::open(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    platform::UniqueFd fd;
    // The open is retried while a signal interrupts it.
    do
        fd.reset(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    while (!fd && errno == EINTR);
    struct stat st;
    // Only regular files are accepted, so the fstat size is the byte count that writeBase64 reads.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return ScanFile(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

bool ScanFile::writeBase64(const Sink& sink) const
{
    // kSliceSize bytes encode to exactly kChunkSize characters (196608 to 262144), so the text
    // buffer fits every piece.
    const auto slice = std::make_unique<std::uint8_t[]>(kSliceSize);
    const auto text = std::make_unique<char[]>(kChunkSize);
    for (std::uint64_t at = 0; at < m_size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSliceSize, m_size - at));
        if (!readAt(m_fd.get(), at, slice.get(), n))
            return false;
        encodeBase64(slice.get(), n, text.get());
        sink(text.get(), ::base64Size(n));
        at += n;
    }
    return true;
}

bool ScanFile::appendBase64(std::string& text) const
{
    text.reserve(text.size() + static_cast<std::size_t>(base64Size()));
    return writeBase64([&text](const char* piece, std::size_t size) { text.append(piece, size); });
}
