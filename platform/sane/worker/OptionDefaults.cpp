#include "worker/OptionDefaults.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace platform::sane::worker {

namespace {

// A few rounds settle options that depend on each other; more would only
// fight a backend that keeps changing its own values.
constexpr int kRounds = 3;

bool isValueOption(const SANE_Option_Descriptor* d)
{
    return d && d->name && *d->name && d->size > 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
           SANE_OPTION_IS_SETTABLE(d->cap) &&
           (d->type == SANE_TYPE_BOOL || d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED ||
            d->type == SANE_TYPE_STRING);
}

// The value options, in the device's order, as it describes them now.
std::vector<std::pair<std::string, SANE_Int>> valueOptions(SANE_Handle handle)
{
    std::vector<std::pair<std::string, SANE_Int>> found;
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return found;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (isValueOption(d))
            found.emplace_back(d->name, i);
    }
    return found;
}

std::map<std::string, SANE_Int> byName(SANE_Handle handle)
{
    const auto options = valueOptions(handle);
    return {options.begin(), options.end()};
}

// The option's value, in a buffer one byte longer than the option so that a
// string always ends.
bool readValue(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor* d,
               std::vector<char>& value)
{
    value.assign(static_cast<std::size_t>(d->size) + 1, 0);
    return sane_control_option(handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) ==
           SANE_STATUS_GOOD;
}

bool same(SANE_Value_Type type, const std::vector<char>& a, const std::vector<char>& b)
{
    if (type == SANE_TYPE_STRING)
        return std::strcmp(a.data(), b.data()) == 0;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

void OptionDefaults::remember(SANE_Handle handle)
{
    m_saved.clear();
    learn(handle);
}

void OptionDefaults::learn(SANE_Handle handle)
{
    for (const auto& [name, index] : valueOptions(handle)) {
        const auto known = std::find_if(m_saved.begin(), m_saved.end(),
                                        [&](const Saved& s) { return s.name == name; });
        if (known != m_saved.end())
            continue;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
        Saved saved{name, index, d->type, {}};
        if (readValue(handle, index, d, saved.value))
            m_saved.push_back(std::move(saved));
    }
    // In the device's own order, in which options come after those they
    // depend on (resolution after mode).
    std::stable_sort(m_saved.begin(), m_saved.end(),
                     [](const Saved& a, const Saved& b) { return a.index < b.index; });
}

void OptionDefaults::restore(SANE_Handle handle) const
{
    std::vector<char> now;
    for (int round = 0; round < kRounds; ++round) {
        bool wrote = false;
        std::map<std::string, SANE_Int> options = byName(handle);
        // Last first: an option that depends on an earlier one (three-pass on
        // the colour mode) is set back while that one still makes it active;
        // the next round sets again what the earlier one's return changed.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            const Saved& saved = *it;
            const auto found = options.find(saved.name);
            if (found == options.end())
                continue; // inactive now; an earlier option may bring it back
            const SANE_Int index = found->second;
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
            if (!isValueOption(d) || d->type != saved.type || !readValue(handle, index, d, now) ||
                same(saved.type, saved.value, now))
                continue;
            if (saved.type == SANE_TYPE_STRING) {
                if (std::strlen(saved.value.data()) >= static_cast<std::size_t>(d->size))
                    continue;
                std::fill(now.begin(), now.end(), 0);
                std::strcpy(now.data(), saved.value.data());
            } else if (saved.value.size() == now.size()) {
                now = saved.value;
            } else {
                continue;
            }
            SANE_Int info = 0;
            if (sane_control_option(handle, index, SANE_ACTION_SET_VALUE, now.data(), &info) !=
                SANE_STATUS_GOOD)
                continue;
            wrote = true;
            // Other options' descriptors may have changed with it.
            if (info & SANE_INFO_RELOAD_OPTIONS)
                options = byName(handle);
        }
        if (!wrote)
            return;
    }
}

} // namespace platform::sane::worker
