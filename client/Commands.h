#pragma once
// The client's commands. Each one connects, makes its calls and prints its
// result on standard output; failures are thrown (see Failure and main).

#include "Failure.h"
#include "ScanRequest.h"

#include <string>

namespace client {

void listScanners(const std::string& host, const std::string& auth);
void printAuthCode(const std::string& host);
void setAuthCode(const std::string& host, const std::string& code);
void printInfo(const std::string& host);
// Checks the settings against the scanner and makes the output's temporary
// file before it asks for the scan. SIGINT or SIGTERM while it waits ends it
// with Failure (status 128 + the signal), the output as it was.
void scan(const std::string& host, const std::string& auth, const std::string& deviceId,
          const ScanSettings& settings, const std::string& outputPath);

} // namespace client
