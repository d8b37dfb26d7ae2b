#pragma once
// A finished scan file, open for reading, and its Base64 text (RFC 4648's
// basic form, the text that QByteArray::toBase64 gives for the file's bytes)
// produced a piece at a time.
//
// The file is read through the descriptor opened here: a later scan that puts
// a new file under the same name does not change what this one reads.

#include "base/UniqueFd.h"
#include "pipeline/Base64Encoder.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class ScanFile {
public:
    // Characters of Base64 text handed to the sink at once, at most.
    static constexpr std::size_t kChunkSize = 256 * 1024;

    // The file at path opened read-only, or nothing when it cannot be opened.
    static std::optional<ScanFile> open(const QString& path);

    // Bytes of the file when it was opened.
    std::uint64_t size() const { return m_size; }
    // Characters of its Base64 text.
    std::uint64_t base64Size() const { return ::base64Size(m_size); }

    using Sink = std::function<void(const char* text, std::size_t size)>;

    // Hands the Base64 text of the file's first size() bytes to sink, in
    // order, in pieces of at most kChunkSize characters from one reused
    // buffer. Returns false when the file cannot be read in full (sink has
    // then had a part of the text); exceptions of sink pass through.
    bool writeBase64(const Sink& sink) const;

    // Appends the whole Base64 text to text; false as for writeBase64.
    bool appendBase64(std::string& text) const;

private:
    ScanFile(platform::UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

    platform::UniqueFd m_fd;
    std::uint64_t m_size = 0;
};
