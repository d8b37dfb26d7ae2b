#include "server/SendProgress.h"

#include <algorithm>

namespace {

// A thirtieth of the span: a stall is seen within a thirtieth of the span
// after it is due, with at most about thirty samples kept.
SendProgress::Clock::duration notePeriodOf(SendProgress::Clock::duration span)
{
    using std::chrono::milliseconds;
    return std::clamp<SendProgress::Clock::duration>(span / 30, milliseconds(10),
                                                     milliseconds(1000));
}

} // namespace

SendProgress::SendProgress(Clock::duration span, std::uint64_t floor)
    : span_(span), floor_(floor), notePeriod_(notePeriodOf(span))
{
}

bool SendProgress::stalled(Clock::time_point now, std::uint64_t taken)
{
    if (samples_.empty() || now - samples_.back().at >= notePeriod_)
        samples_.push_back({now, taken});
    while (samples_.size() > 1 && now - samples_[1].at >= span_)
        samples_.pop_front();
    const Sample& oldest = samples_.front();
    const std::uint64_t moved = taken > oldest.taken ? taken - oldest.taken : 0;
    return now - oldest.at >= span_ && moved < floor_;
}
