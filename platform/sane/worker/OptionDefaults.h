#pragma once
// The values a device's options had when it was opened, and their return
// before the next caller uses the device: each caller starts from the
// device's own defaults, whatever an earlier scan set, without the cost of
// opening the device again.

#include <sane/sane.h>

#include <string>
#include <vector>

namespace platform::sane::worker {

class OptionDefaults {
public:
    // Reads every active, settable value option (bool, int, fixed, string).
    void remember(SANE_Handle handle);
    void forget() { m_saved.clear(); }
    // Adds the options that are active now but were not when remembered (a
    // mode just set brings its own), with their values now: call it before
    // writing any of them, so that restore() sets back what the device had.
    void learn(SANE_Handle handle);

    // Sets back each remembered option whose value differs and that is active
    // now. Setting one option can change others or make them active or
    // inactive (a mode can bring its own resolutions), so the round repeats,
    // a few times at most, until nothing differs. Options the device refuses
    // stay as they are; the scan goes ahead with them.
    void restore(SANE_Handle handle) const;

private:
    struct Saved {
        std::string name;
        SANE_Int index; // where the device lists it: the order of restoring
        SANE_Value_Type type;
        std::vector<char> value;
    };
    std::vector<Saved> m_saved;
};

} // namespace platform::sane::worker
