#pragma once
// How the client's own failures reach main: the text to show and the exit
// status to end with.

#include <stdexcept>
#include <string>

namespace client {

// Something went wrong: the service, the connection or the output file.
inline constexpr int kFailedStatus = 1;
// The command line asks for something the client or the scanner does not take.
inline constexpr int kUsageStatus = 2;

// A failure of the client's own, with the text to show (one line) and the
// status to exit with.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text, int exitStatus = kFailedStatus)
        : std::runtime_error(text), m_exitStatus(exitStatus)
    {
    }

    int exitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus;
};

} // namespace client
