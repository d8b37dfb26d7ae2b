// A device's options set back to what they were at opening, against SANE's
// test backend in this process: whatever a scan's settings changed, options
// that depend on others included.

#include "worker/OptionDefaults.h"
#include "SaneTestSupport.h"
#include "worker/OptionAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

using namespace sanetest;
namespace worker = platform::sane::worker;

namespace {

// Every active option's value as text (strings as they are, words as
// numbers), by name; inactive options are absent.
std::map<std::string, std::string> activeValues(SANE_Handle handle)
{
    std::map<std::string, std::string> values;
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the loop below starts at 1.
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return values;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        // Unnamed, inactive, sizeless, button and group options hold no value to compare, so they
        // are left out of the map.
        if (!d || !d->name || !*d->name || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size <= 0 ||
            d->type == SANE_TYPE_BUTTON || d->type == SANE_TYPE_GROUP)
            continue;
        // One extra zero byte keeps a string terminated even when its value fills all d->size
        // bytes.
        std::vector<char> buffer(static_cast<std::size_t>(d->size) + 1, 0);
        if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
            SANE_STATUS_GOOD)
            continue;
        std::string text;
        if (d->type == SANE_TYPE_STRING) {
            text = buffer.data();
        } else {
            // Each 4-byte word becomes its integer followed by a space, so an integer value of 300
            // gives "300 "; fixed-point values show as their raw words.
            for (SANE_Int at = 0; at + 4 <= d->size; at += 4) {
                SANE_Word word = 0;
                std::memcpy(&word, buffer.data() + at, sizeof word);
                text += std::to_string(word) + " ";
            }
        }
        values[d->name] = text;
    }
    return values;
}

// A change as a scan makes it: an option that another brings out is learned
// before it is written.
struct Change {
    const char* what;
    std::function<void(SANE_Handle, worker::OptionDefaults&)> apply;
};

void PrintTo(const Change& c, std::ostream* os)
{
    *os << c.what;
}

// These helpers use EXPECT rather than ASSERT, so a refused write is reported with the option's
// name and the test goes on.
void setString(SANE_Handle h, const char* name, const char* value)
{
    EXPECT_EQ(SANE_STATUS_GOOD, worker::writeStringOption(h, name, value)) << name;
}
void setNumber(SANE_Handle h, const char* name, double value)
{
    EXPECT_EQ(SANE_STATUS_GOOD, worker::writeNumericOption(h, name, value, nullptr)) << name;
}
void setBool(SANE_Handle h, const char* name, bool value)
{
    EXPECT_EQ(SANE_STATUS_GOOD, worker::writeBoolOption(h, name, value)) << name;
}

class OptionDefaultsRestore : public SaneParamFixture<Change> {
protected:
    void SetUp() override
    {
        SaneParamFixture<Change>::SetUp();
        SANE_Int version = 0;
        // m_init is set only after sane_init succeeds, so TearDown calls sane_exit only then; a
        // failed ASSERT in SetUp returns early and leaves m_handle null.
        ASSERT_EQ(SANE_STATUS_GOOD, sane_init(&version, nullptr));
        m_init = true;
        ASSERT_EQ(SANE_STATUS_GOOD, sane_open("test:0", &m_handle));
    }
    void TearDown() override
    {
        // The handle is closed before sane_exit ends the backend.
        if (m_handle)
            sane_close(m_handle);
        if (m_init)
            sane_exit();
        SaneParamFixture<Change>::TearDown();
    }
    SANE_Handle m_handle = nullptr;
    bool m_init = false;
};

// Brings out the options that hide behind colour and the read limit, with
// what they hold; then hides them again.
std::map<std::string, std::string> hiddenValues(SANE_Handle handle)
{
    // Colour brings out "three-pass" and the read limit brings out "read-limit-size". Setting Gray
    // and false afterwards hides them again, which the test checks by comparing with the opened
    // values.
    setString(handle, "mode", "Color");
    setBool(handle, "read-limit", true);
    auto values = activeValues(handle);
    setString(handle, "mode", "Gray");
    setBool(handle, "read-limit", false);
    return values;
}

TEST_P(OptionDefaultsRestore, GivesBackEveryValueAsOpened)
{
    const auto opened = activeValues(m_handle);
    ASSERT_EQ(opened.at("mode"), "Gray") << "the test backend's default mode";
    ASSERT_EQ(opened.count("three-pass"), 0u) << "offered in grey";
    const auto hidden = hiddenValues(m_handle);
    ASSERT_EQ(hidden.count("three-pass"), 1u);
    ASSERT_EQ(hidden.count("read-limit-size"), 1u);
    ASSERT_EQ(activeValues(m_handle), opened);

    worker::OptionDefaults defaults;
    // The defaults are remembered once; the second round shows that restore works again from the
    // same remembered values after a first restore.
    defaults.remember(m_handle);
    for (int round = 0; round < 2; ++round) {
        GetParam().apply(m_handle, defaults);
        // Each change must alter what is visible, or the restore check below would pass without
        // restoring anything.
        ASSERT_NE(activeValues(m_handle), opened) << "the change changed nothing";
        defaults.restore(m_handle);
        EXPECT_EQ(activeValues(m_handle), opened) << "round " << round;
        // What hides behind another option is back too.
        EXPECT_EQ(hiddenValues(m_handle), hidden) << "round " << round;
    }
}

const Change changes[] = {
    {"colour at 300 dpi",
     [](SANE_Handle h, worker::OptionDefaults&) {
         setString(h, "mode", "Color");
         setNumber(h, "resolution", 300);
     }},
    {"three-pass, only offered in colour",
     [](SANE_Handle h, worker::OptionDefaults& defaults) {
         setString(h, "mode", "Color");
         // learn runs once "three-pass" is active and before it is written, so its value from
         // before the change is recorded.
         defaults.learn(h);
         setBool(h, "three-pass", true);
     }},
    {"read limit size, offered with the limit",
     [](SANE_Handle h, worker::OptionDefaults& defaults) {
         setBool(h, "read-limit", true);
         // As above: "read-limit-size" is learned while active and before the scan writes it.
         defaults.learn(h);
         setNumber(h, "read-limit-size", 4096);
     }},
    {"scan area, depth and picture",
     [](SANE_Handle h, worker::OptionDefaults&) {
         setNumber(h, "br-x", 20);
         setNumber(h, "depth", 16);
         setString(h, "test-picture", "Grid");
     }},
};

INSTANTIATE_TEST_SUITE_P(SaneScan, OptionDefaultsRestore, ::testing::ValuesIn(changes),
                         [](const auto& info) { return caseName(info.param.what); });

} // namespace
