#pragma once
// test.conf of SANE's test backend with some options set.

#include <map>
#include <string>

namespace testsupport {

// The text of conf with each option in settings set to its value: a line that
// names the option is replaced, an option conf lacks is added at the end.
std::string withOptions(const std::string& conf,
                        const std::map<std::string, std::string>& settings);

} // namespace testsupport
