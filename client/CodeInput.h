#pragma once
// Where the client takes an auth code from besides its command line, which
// every local user can read in the process list.

#include <istream>
#include <optional>
#include <string>

namespace client {

// The environment variable that list and scan read the code from when the
// command line gives none.
inline constexpr const char* authEnvironmentVariable = "SORVIK_AUTH";

// The first line of in, without its line feed; nullopt when in holds nothing
// at all (an empty line is the empty code).
std::optional<std::string> readCodeLine(std::istream& in);

// The value of SORVIK_AUTH; nullopt when it is not set.
std::optional<std::string> codeFromEnvironment();

} // namespace client
