#pragma once
// The client's commands. Each one connects, makes its calls and prints its
// result on standard output; failures are thrown (see Failure and main).

#include <optional>
#include <stdexcept>
#include <string>

namespace client {

// A failure of the client's own, with the text to show.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings for one scan; what is not given stays as the scanner reports it.
struct ScanSettings {
    std::optional<std::string> mode;
    std::optional<int> resolution;
    std::optional<int> brightness;
    std::optional<int> contrast;
};

void listScanners(const std::string& host, const std::string& auth);
void printAuthCode(const std::string& host);
void setAuthCode(const std::string& host, const std::string& code);
void printInfo(const std::string& host);
void scan(const std::string& host, const std::string& auth, const std::string& deviceId,
          const ScanSettings& settings, const std::string& outputPath);

} // namespace client
