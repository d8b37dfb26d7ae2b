/*
 * Finds the requested scanner in the list, checks the mode and resolution asked for against it,
 * and returns a copy with the given settings written into its Property; any setting not given
 * keeps the value the scanner reported. Every check runs before a field is changed. Each refusal
 * goes through refuse, a Failure with kUsageStatus, and its text lists what would be accepted,
 * joined by alternatives. Brightness and contrast are copied without a check here.
 */
#include "ScanRequest.h"

#include "Failure.h"

#include <algorithm>

namespace client {

namespace {

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& items)
{
    // With {"a", "b", "c"}: i = 1 adds ", ", and i = 2 is the last item, so it adds " or ", giving
    // "a, b or c". One item has no separator; no items give "".
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

[[noreturn]] void refuse(const std::string& text)
{
    throw Failure(text, kUsageStatus);
}

const sane::wia::Device& find(const std::vector<sane::wia::Device>& devices,
                              const std::string& deviceId)
{
    // IDs are compared exactly; if two devices share an ID, the first is used.
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const sane::wia::Device& d) { return d.ID == deviceId; });
    if (device != devices.end())
        return *device;
    // An empty list gets its own message, since alternatives would name nothing.
    if (devices.empty())
        refuse("--device " + deviceId + ": the service shares no scanner");
    std::vector<std::string> ids;
    for (const auto& d : devices)
        ids.push_back(d.ID);
    refuse("--device " + deviceId + ": no such scanner; the service shares " + alternatives(ids));
}

// The service scans grey for Gray and colour for any other mode; Gray and
// Color are taken whatever the scanner lists.
void checkMode(const sane::wia::Device& device, const std::string& mode)
{
    // Gray and Color lead, and the scanner's modes are added only when new, so each is named once:
    // a scanner listing Color and Lineart gives "Gray, Color or Lineart".
    std::vector<std::string> modes = {"Gray", "Color"};
    for (const auto& m : device.Option.Mode)
        if (std::find(modes.begin(), modes.end(), m) == modes.end())
            modes.push_back(m);
    if (std::find(modes.begin(), modes.end(), mode) == modes.end())
        refuse("--mode " + mode + ": " + device.ID + " takes " + alternatives(modes));
}

void checkResolution(const sane::wia::Device& device, int resolution)
{
    const auto& offered = device.Option.Resolution;
    if (offered.empty()) {
        // The scanner names none: only the lower bound is known.
        if (resolution < 1)
            refuse("--resolution " + std::to_string(resolution) + ": " + device.ID +
                   " takes 1 dpi or more");
        return;
    }
    // Only the highest resolution is a bound, not a list to match: with {600, 300, 150} offered,
    // any value from 1 to 600, such as 200, is taken.
    const int highest = *std::max_element(offered.begin(), offered.end());
    if (resolution < 1 || resolution > highest)
        refuse("--resolution " + std::to_string(resolution) + ": " + device.ID + " takes 1 to " +
               std::to_string(highest) + " dpi");
}

} // namespace

sane::wia::Device scanRequest(const std::vector<sane::wia::Device>& devices,
                              const std::string& deviceId, const ScanSettings& settings)
{
    // A copy, so the caller's list keeps the values as the service reported them.
    sane::wia::Device device = find(devices, deviceId);
    if (settings.mode)
        checkMode(device, *settings.mode);
    if (settings.resolution)
        checkResolution(device, *settings.resolution);

    auto& property = device.Property;
    // value_or keeps the reported value when the setting was not given.
    property.Mode = settings.mode.value_or(property.Mode);
    property.Resolution = settings.resolution.value_or(property.Resolution);
    property.Brightness = settings.brightness.value_or(property.Brightness);
    property.Contrast = settings.contrast.value_or(property.Contrast);
    return device;
}

} // namespace client
