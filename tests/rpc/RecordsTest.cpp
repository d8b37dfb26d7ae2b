#include <gtest/gtest.h>

#include "sane_wia_types.h"

TEST(DocumentHandling, NamesEveryValue)
{
    using sane::wia::_DocumentHandling_VALUES_TO_NAMES;
    const std::map<int, std::string> expected{
        {1, "Freeder"}, {2, "Flatbed"}, {4, "Duplex"}, {32, "FrontOnly"}, {64, "BackOnly"}};
    ASSERT_EQ(_DocumentHandling_VALUES_TO_NAMES.size(), expected.size());
    for (const auto& [value, name] : expected)
        EXPECT_EQ(_DocumentHandling_VALUES_TO_NAMES.at(value), name);
}
