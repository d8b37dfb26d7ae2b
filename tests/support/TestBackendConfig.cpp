/*
 * Rewrites a space-separated option file, replacing the value of each named option and appending
 * the ones that are absent, in the map's key order.
 */
#include "TestBackendConfig.h"

#include <sstream>

namespace testsupport {

std::string withOptions(const std::string& conf, const std::map<std::string, std::string>& settings)
{
    std::istringstream in(conf);
    std::ostringstream out;
    std::map<std::string, std::string> left = settings;
    std::string line;
    while (std::getline(in, line)) {
        // The key is the text before the first space, or the whole line when it has none.
        const std::string key = line.substr(0, line.find(' '));
        const auto replaced = left.find(key);
        if (replaced == left.end()) {
            out << line << "\n";
        } else {
            out << key << ' ' << replaced->second << "\n";
            // Erasing means only the first line naming a key is replaced, and later duplicates
            // pass through unchanged.
            left.erase(replaced);
        }
    }
    for (const auto& [key, value] : left)
        out << key << ' ' << value << "\n";
    return out.str();
}

} // namespace testsupport
