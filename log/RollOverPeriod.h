#pragma once

namespace Nvx::Util {

// Length of one period of a rolling log file.
enum class RollOverPeriod : int {
    EveryMinute = 0,
    EveryHour = 1,
    EveryHalfDay = 2,
    EveryDay = 3,
    EveryWeek = 4,
    EveryMonth = 5,
};

} // namespace Nvx::Util
