/*
 * Serves a worker's requests through SANE. serve() decodes each packet, dispatches it to listing,
 * opening or scanning, and replies on the channel. One device handle stays open between requests:
 * ensureOpen reuses it for the same name and restores the options a previous scan changed, or
 * closes it and opens the new device. A scan applies the settings, then runs sane_start and
 * sane_read for each frame, streams Frame and Data packets, and checks for Cancel or Quit between
 * reads. While the service can be reached, a scan ends with Done and then Idle.
 */
#include "worker/DeviceSession.h"

#include "sane/SaneStatus.h"
#include "wia/WiaDef.h"
#include "worker/OptionAccess.h"

#include <thread>
#include <vector>

namespace platform::sane::worker {

namespace {

const char* orEmpty(const char* s)
{
    return s ? s : "";
}

// Statuses of an option write that leave the scan possible.
bool harmless(SANE_Status status)
{
    // INVAL and UNSUPPORTED are tolerated: the option keeps some other value, and applySettings
    // reports that as an adjustment, not a failure.
    return status == SANE_STATUS_GOOD || status == SANE_STATUS_INVAL ||
           status == SANE_STATUS_UNSUPPORTED;
}

bool isSingleColour(SANE_Frame frame)
{
    return frame == SANE_FRAME_RED || frame == SANE_FRAME_GREEN || frame == SANE_FRAME_BLUE;
}

DeviceCapabilities readCapabilities(SANE_Handle handle)
{
    DeviceCapabilities caps;
    caps.source = readStringOption(handle, SANE_NAME_SCAN_SOURCE);
    caps.mode = readStringOption(handle, SANE_NAME_SCAN_MODE);
    caps.resolution = readNumericOption(handle, SANE_NAME_SCAN_RESOLUTION);
    caps.brightness = readNumericOption(handle, SANE_NAME_BRIGHTNESS);
    caps.contrast = readNumericOption(handle, SANE_NAME_CONTRAST);
    const NumericOption left = readNumericOption(handle, SANE_NAME_SCAN_TL_X);
    const NumericOption right = readNumericOption(handle, SANE_NAME_SCAN_BR_X);
    // The width is the scan area's right edge minus its left edge. It stays unset unless both
    // options exist and the difference is positive.
    if (left.present && right.present && right.value > left.value)
        caps.scanWidthMm = right.value - left.value;
    SANE_Parameters params{};
    if (sane_get_parameters(handle, &params) == SANE_STATUS_GOOD)
        caps.colourFrames = params.format != SANE_FRAME_GRAY;
    return caps;
}

} // namespace

HRESULT applySettings(SANE_Handle h, const ScanSettings& settings, double* resolution,
                      OptionDefaults* defaults)
{
    bool adjusted = false;
    auto check = [&](SANE_Status status, bool changed) {
        // Any status other than GOOD, or an inexact write, marks the result as adjusted. Only a
        // status outside harmless() becomes a failure.
        adjusted = adjusted || changed || status != SANE_STATUS_GOOD;
        return harmless(status) ? S_OK : statusToHresult(status);
    };

    HRESULT hr = S_OK;
    if (settings.mode != ColourMode::Unknown) {
        const StringOption mode = readStringOption(h, SANE_NAME_SCAN_MODE);
        const auto value = findMode(mode.choices, settings.mode);
        // Without a mode option the device has only the one mode the item reads.
        if (!value)
            adjusted = adjusted || mode.present;
        else if (*value != mode.value)
            hr = check(writeStringOption(h, SANE_NAME_SCAN_MODE, *value), false);
    }
    if (defaults)
        defaults->learn(h);
    auto writeNumber = [&](const char* name, double value) {
        // Once a write has failed, later writes are skipped, so hr keeps that first failure.
        if (FAILED(hr))
            return;
        bool inexact = false;
        hr = check(writeNumericOption(h, name, value, &inexact), inexact);
    };
    if (settings.resolution > 0) {
        // Read after the mode is written, so the constraint is the one in force for the new mode.
        const NumericOption option = readNumericOption(h, SANE_NAME_SCAN_RESOLUTION);
        if (option.present) {
            const double value = nearestAllowed(option.constraint, settings.resolution);
            // For example, if nearestAllowed gives 300 for a requested 250, then 300 is written
            // and the result is marked adjusted.
            adjusted = adjusted || value != settings.resolution;
            writeNumber(SANE_NAME_SCAN_RESOLUTION, value);
        } else {
            adjusted = true;
        }
    }
    const std::pair<const char*, const std::optional<int>&> levels[] = {
        {SANE_NAME_BRIGHTNESS, settings.brightness}, {SANE_NAME_CONTRAST, settings.contrast}};
    for (const auto& [name, level] : levels) {
        if (!level)
            continue;
        const NumericOption option = readNumericOption(h, name);
        if (option.present)
            writeNumber(name, fromServiceScale(option, *level));
        else
            adjusted = adjusted || *level != 0;
    }
    if (resolution) {
        // Reads back what the device now holds, so the caller gets the resolution actually in use,
        // or 0 when there is no resolution option.
        const NumericOption option = readNumericOption(h, SANE_NAME_SCAN_RESOLUTION);
        *resolution = option.present ? option.value : 0;
    }
    if (FAILED(hr))
        return hr;
    return adjusted ? WIA_S_VALUE_ADJUSTED : S_OK;
}

DeviceSession::DeviceSession(Channel& channel) : m_channel(channel)
{
    SANE_Int version = 0;
    // If init fails, m_ready stays false: list() then replies INVAL, every open and scan fails,
    // and sane_exit is never called.
    m_ready = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

DeviceSession::~DeviceSession()
{
    // The handle is closed before sane_exit.
    if (m_handle)
        sane_close(m_handle);
    if (m_ready)
        sane_exit();
}

bool DeviceSession::serve(std::string_view packet)
{
    Reader request(packet);
    switch (request.kind()) {
    case Kind::List:
        list();
        return true;
    case Kind::Open: {
        const std::string name = request.text();
        open(name);
        return true;
    }
    case Kind::Scan: {
        const std::string name = request.text();
        const ScanSettings settings = readSettings(request);
        return scan(name, settings);
    }
    case Kind::Quit:
        return false;
    default:
        // Any other kind is ignored, and the worker carries on.
        return true; // a Cancel that came after its scan ended
    }
}

void DeviceSession::list()
{
    std::vector<LocalDevice> devices;
    SANE_Status status = m_ready ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
    const SANE_Device** found = nullptr;
    if (m_ready)
        status = sane_get_devices(&found, SANE_TRUE);
    if (status == SANE_STATUS_GOOD) {
        for (; found && *found; ++found) {
            const SANE_Device* d = *found;
            // A device without a name cannot be opened by name, so it is skipped. A missing
            // vendor, model or type becomes an empty string.
            if (d->name && *d->name)
                devices.push_back(
                    {d->name, orEmpty(d->vendor), orEmpty(d->model), orEmpty(d->type)});
        }
    }
    Writer reply(Kind::Devices);
    reply.i32(status);
    writeDevices(reply, devices);
    // An encoded list larger than kMaxPacket gets NO_MEM with an empty list instead; that reply is
    // 12 bytes, so it always fits.
    if (reply.packet().size() > kMaxPacket) {
        // More devices than one packet holds: a failure, not a cut list.
        Writer failure(Kind::Devices);
        failure.i32(SANE_STATUS_NO_MEM);
        writeDevices(failure, {});
        m_channel.send(failure);
        return;
    }
    m_channel.send(reply);
}

SANE_Status DeviceSession::ensureOpen(const std::string& name)
{
    // Same device: the handle is kept, and the options remembered at open are put back if a scan
    // has changed them since.
    if (m_handle && name == m_name) {
        if (m_changed)
            m_defaults.restore(m_handle);
        m_changed = false;
        return SANE_STATUS_GOOD;
    }
    if (!m_ready)
        return SANE_STATUS_INVAL;
    // A different device: the old handle and the defaults taken from it are dropped first, since
    // only one device is held at a time.
    if (m_handle) {
        sane_close(m_handle);
        m_handle = nullptr;
        m_defaults.forget();
    }
    const SANE_Status status = sane_open(name.c_str(), &m_handle);
    if (status != SANE_STATUS_GOOD) {
        // After a failed open no handle is kept, so the next request opens the device again even
        // for the same name.
        m_handle = nullptr;
        return status;
    }
    m_name = name;
    m_defaults.remember(m_handle);
    m_changed = false;
    return SANE_STATUS_GOOD;
}

void DeviceSession::open(const std::string& name)
{
    const SANE_Status status = ensureOpen(name);
    Writer reply(Kind::Opened);
    reply.i32(status);
    // Capabilities are read only from a device that opened. Otherwise empty ones follow the
    // failing status, so the reply keeps its layout.
    writeCapabilities(reply, status == SANE_STATUS_GOOD ? readCapabilities(m_handle)
                                                        : DeviceCapabilities{});
    m_channel.send(reply);
}

bool DeviceSession::scan(const std::string& name, const ScanSettings& settings)
{
    // Used for failures before sane_start: nothing is running on the device, so Done and Idle are
    // sent without a cancel. The result of the sends is what serve() returns.
    auto done = [this](HRESULT hr) {
        Writer reply(Kind::Done);
        reply.i32(hr);
        return m_channel.send(reply) && m_channel.send(Writer(Kind::Idle));
    };
    const SANE_Status opened = ensureOpen(name);
    if (opened != SANE_STATUS_GOOD)
        return done(statusToHresult(opened));
    // Whatever this scan sets, or the backend changes while scanning, is
    // undone before the device serves its next request.
    m_changed = true;
    double dpi = 0;
    const HRESULT applied = applySettings(m_handle, settings, &dpi, &m_defaults);
    if (FAILED(applied))
        return done(applied);

    // Every way out cancels the scan, which also ends a finished one; the
    // result goes first, since cancelling can hang in the backend.
    auto end = [&](HRESULT hr) {
        Writer reply(Kind::Done);
        reply.i32(hr);
        if (!m_channel.send(reply))
            return false;
        sane_cancel(m_handle);
        return m_channel.send(Writer(Kind::Idle));
    };
    // The buffer holds kMaxData bytes, so each Data packet, kind included, fits within kMaxPacket.
    std::vector<std::uint8_t> buffer(kMaxData);
    for (;;) {
        // Each frame starts afresh: once for a single-pass scan, and once per colour for a
        // three-pass scan.
        SANE_Status status = sane_start(m_handle);
        SANE_Parameters params{};
        if (status == SANE_STATUS_GOOD)
            status = sane_get_parameters(m_handle, &params);
        if (status != SANE_STATUS_GOOD)
            return end(statusToHresult(status));
        Writer frame(Kind::Frame);
        frame.f64(dpi);
        writeParameters(frame, params);
        // A failed send means the service has gone, so the method returns false without sending
        // Done and without calling sane_cancel.
        if (!m_channel.send(frame))
            return false;
        for (;;) {
            SANE_Int length = 0;
            status =
                sane_read(m_handle, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
            if (status != SANE_STATUS_GOOD)
                break;
            if (length > 0) {
                Writer data(Kind::Data);
                data.bytes(buffer.data(), static_cast<std::size_t>(length));
                if (!m_channel.send(data))
                    return false;
            } else {
                // A GOOD read with no bytes gives up the CPU before the next try.
                std::this_thread::yield();
            }
            // Checked after every read, so a Cancel or Quit is noticed within one sane_read call.
            if (m_channel.cancelWaiting())
                return end(E_ABORT);
        }
        // EOF ends the current frame; any other status ends the scan with that status as its
        // failure.
        if (status != SANE_STATUS_EOF)
            return end(statusToHresult(status));
        // The next colour of a three-pass scan.
        if (!isSingleColour(params.format) || params.last_frame)
            return end(S_OK);
    }
}

} // namespace platform::sane::worker
