/*
 * Takes an auth code from the first line of a stream or from the SORVIK_AUTH environment variable;
 * each gives nullopt when there is none.
 */
#include "CodeInput.h"

#include <cstdlib>

namespace client {

std::optional<std::string> readCodeLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<std::string> codeFromEnvironment()
{
    const char* value = std::getenv(authEnvironmentVariable);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace client
