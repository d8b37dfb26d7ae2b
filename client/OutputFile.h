#pragma once
// The output file of a scan, written under a temporary name beside it and
// given its name only once complete: an interrupted scan leaves whatever the
// name held before.

#include "base/UniqueFd.h"

#include <cstddef>
#include <string>

namespace client {

class OutputFile {
public:
    // Creates the temporary file beside path; throws Failure when it cannot.
    explicit OutputFile(std::string path);
    // Without commit(), the temporary file goes.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends size bytes; throws Failure when they cannot be written.
    void write(const char* data, std::size_t size);
    // Closes the file and gives it its name, with the permissions a file
    // there had, or a new file's; throws Failure when it cannot.
    void commit();

private:
    [[noreturn]] void fail(int error) const;

    std::string m_path;
    std::string m_temporary;
    platform::UniqueFd m_fd;
};

} // namespace client
