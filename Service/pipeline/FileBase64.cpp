#include "pipeline/FileBase64.h"

#include "pipeline/Base64Encoder.h"
#include "pipeline/ReplyMemory.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSliceSize = 3 * 64 * 1024; // whole groups: no padding inside
// Files from twice this size on are read in parts, one per thread.
constexpr std::uint64_t kMinPartSize = 4 << 20;
constexpr unsigned kMaxParts = 4;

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

// Encodes bytes [from, to) of the file into text at the place they take in
// the whole text; from is a multiple of 3, and so is to unless it is the end.
bool encodePart(int fd, std::uint64_t from, std::uint64_t to, char* text)
{
    std::vector<std::uint8_t> slice(
        static_cast<std::size_t>(std::min<std::uint64_t>(kSliceSize, to - from)));
    for (std::uint64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), to - at));
        if (!readAt(fd, at, slice.data(), n))
            return false;
        encodeBase64(slice.data(), n, text + at / 3 * 4);
        at += n;
    }
    return true;
}

// Encodes a file of the given size in parts on several threads; false when it
// turned out shorter.
bool encodeInParts(int fd, std::uint64_t size, std::string& text)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto parts =
        static_cast<unsigned>(std::min<std::uint64_t>({kMaxParts, cores, size / kMinPartSize}));
    const std::uint64_t groups = (size + 2) / 3;
    const std::uint64_t partSize = (groups + parts - 1) / parts * 3;
    resizeReply(text, base64Size(static_cast<std::size_t>(size)));

    std::vector<char> done(parts, 0);
    auto encode = [&](unsigned part) {
        const std::uint64_t from = part * partSize;
        try {
            done[part] = encodePart(fd, from, std::min(size, from + partSize), text.data());
        } catch (const std::bad_alloc&) {
            // Left to the slice-by-slice reading.
        }
    };
    std::vector<std::thread> threads;
    unsigned part = 1;
    try {
        for (; part < parts; ++part)
            threads.emplace_back(encode, part);
    } catch (const std::system_error&) {
        // No more threads to be had: this one does the rest.
    }
    encode(0);
    for (unsigned rest = part; rest < parts; ++rest)
        encode(rest);
    for (std::thread& thread : threads)
        thread.join();
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

// Encodes the file from its current position to its end, however long.
void encodeSequentially(QFile& file, std::string& text)
{
    const qint64 size = file.size();
    if (size > 0)
        resizeReply(text, base64Size(static_cast<std::size_t>(size)));
    std::vector<char> slice(kSliceSize);
    std::size_t written = 0;
    for (;;) {
        qint64 filled = 0;
        while (filled < static_cast<qint64>(slice.size())) {
            const qint64 n =
                file.read(slice.data() + filled, static_cast<qint64>(slice.size()) - filled);
            if (n <= 0)
                break;
            filled += n;
        }
        if (filled == 0)
            break;
        const std::size_t encoded = base64Size(static_cast<std::size_t>(filled));
        if (text.size() < written + encoded)
            text.resize(written + encoded); // the file grew while read
        encodeBase64(reinterpret_cast<const std::uint8_t*>(slice.data()),
                     static_cast<std::size_t>(filled), &text[written]);
        written += encoded;
        if (filled < static_cast<qint64>(slice.size()))
            break;
    }
    text.resize(written);
}

} // namespace

bool readFileAsBase64(const QString& path, std::string& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::string text;
    const qint64 size = file.size();
    if (size < static_cast<qint64>(2 * kMinPartSize) ||
        !encodeInParts(file.handle(), static_cast<std::uint64_t>(size), text)) {
        // Small, or shorter than it said: one slice after the other.
        if (!file.seek(0))
            return false;
        encodeSequentially(file, text);
    }
    file.close();
    out.swap(text);
    return true;
}
