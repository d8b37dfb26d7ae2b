/*
 * Runs one scan on a device worker as a series of events that the caller pulls with next(). The
 * constructor locks the worker's turn for the object's whole life, sends the Scan request and
 * starts the clocks. Each next() calls receive(), which waits on the worker process while watching
 * four deadlines: caller gone, no packets, no image data, and too little data in a progress
 * window. Done, any failure or cancel() sets m_done, and after that next() only repeats a failure.
 * At the end the worker is either waited on until idle or retired.
 */
#include "sane/WorkerScan.h"

#include "sane/WorkerProcess.h"
#include "wia/WiaDef.h"

#include <algorithm>

namespace platform::sane {

using worker::Kind;
using worker::Reader;
using worker::Writer;

namespace {

// How often a scan looks whether its caller has gone: the scanner is free
// within about this long after the caller went.
constexpr std::chrono::seconds kCallerLook(1);

std::string duration(std::chrono::milliseconds span)
{
    // Whole seconds print as seconds, e.g. 120000 ms as "120 s"; anything else prints in
    // milliseconds, e.g. "1500 ms".
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

} // namespace

WorkerScan::WorkerScan(DeviceWorker& worker, const ScanSettings& settings, CallerWatch caller)
    : m_worker(worker), m_turn(worker.m_turn), m_caller(std::move(caller)),
      m_lastPacket(Clock::now()), m_lastData(m_lastPacket)
{
    // With no caller to watch, the look never falls due. In the same way, a progressWindow of zero
    // or less turns the progress check off by putting the window's end at the end of time.
    m_nextCallerLook = m_caller.watches() ? m_lastPacket + kCallerLook : Clock::time_point::max();
    const auto window = m_worker.limits().progressWindow;
    m_windowEnd = window.count() > 0 ? m_lastPacket + window : Clock::time_point::max();
    Writer request(Kind::Scan);
    request.text(m_worker.m_name);
    worker::writeSettings(request, settings);
    // A request that cannot be sent ends the scan at once, and next() then gives Done with this
    // failure.
    const HRESULT hr = m_worker.begin(request);
    if (FAILED(hr)) {
        m_done = true;
        m_failure = hr;
    }
}

WorkerScan::~WorkerScan()
{
    if (!m_done)
        cancel();
    m_worker.used();
}

WorkerScan::Event WorkerScan::next()
{
    Event event;
    // Once the scan is done, or the worker process has stopped, every call gives Done with the
    // stored send failure, or with E_UNEXPECTED when there was none.
    if (m_done || !m_worker.running()) {
        event.result = FAILED(m_failure) ? m_failure : E_UNEXPECTED;
        m_done = true;
        return event;
    }
    const HRESULT hr = receive(m_worker.limits());
    if (FAILED(hr)) {
        event.result = hr;
        m_done = true;
        return event;
    }
    Reader r(m_packet);
    switch (r.kind()) {
    case Kind::Frame:
        event.kind = Event::Kind::Frame;
        event.dpi = r.f64();
        event.params = worker::readParameters(r);
        break;
    case Kind::Data:
        // The bytes after the kind, read in place.
        event.kind = Event::Kind::Data;
        // Skips the four-byte kind. The pointer points into the buffer that m_packet views, and
        // the next receive overwrites that buffer.
        event.data = reinterpret_cast<const std::uint8_t*>(m_packet.data()) + sizeof(Kind);
        event.size = m_packet.size() - sizeof(Kind);
        // An empty Data packet neither resets the no-data clock nor counts toward the window.
        if (event.size > 0) {
            m_lastData = m_lastPacket;
            m_windowBytes += event.size;
        }
        break;
    case Kind::Done:
        event.kind = Event::Kind::Done;
        event.result = r.i32();
        m_done = true;
        // A scan that failed leaves the backend as it was then: the next
        // scan gets a fresh worker.
        if (FAILED(event.result))
            m_worker.retire();
        else
            m_worker.waitUntilIdle();
        break;
    default:
        break;
    }
    // Any other kind, or a Frame whose fields ran past the packet's end, is out of turn: the event
    // is reset to a plain Done that carries the worker's failure.
    if (!r.ok() || (r.kind() != Kind::Frame && r.kind() != Kind::Data && r.kind() != Kind::Done)) {
        event = Event{};
        event.result = m_worker.fail(DeviceWorker::Failure::OutOfTurn);
        m_done = true;
    }
    return event;
}

HRESULT WorkerScan::receive(const WorkerLimits& limits)
{
    for (;;) {
        const auto now = Clock::now();
        // Nobody waits for the image: the worker cancels the scan and ends
        // (on the side), as a scan's failure does.
        if (callerGone(now)) {
            m_worker.say("scan cancelled: its caller has gone");
            cancel();
            return E_ABORT;
        }
        // Nothing at all: the worker is stuck.
        if (now >= m_lastPacket + limits.scanSilence)
            return m_worker.fail(DeviceWorker::Failure::MissedDeadline);
        // Packets, but nothing of the image.
        if (now >= m_lastData + limits.scanSilence)
            return stall("no image data for " + duration(limits.scanSilence));
        // This is a loop because after a long wait several windows may have ended, and each is
        // judged in turn. Example with a 120 s window and a 32768-byte floor: the first window is
        // exempt, and a second one that brings 20000 bytes stalls the scan.
        while (now >= m_windowEnd) {
            if (!m_firstWindow && m_windowBytes < limits.progressFloor)
                return stall(std::to_string(m_windowBytes) + " bytes of image data in " +
                             duration(limits.progressWindow) + ", less than " +
                             std::to_string(limits.progressFloor));
            m_firstWindow = false;
            m_windowBytes = 0;
            m_windowEnd += limits.progressWindow;
        }
        // Sleeps until the earliest deadline that can fall. The last-packet deadline is never
        // earlier than the last-data one, so it is left out of the list. The extra millisecond
        // stops the rounding-down cast from waking just short of a deadline and looping without
        // waiting.
        const auto wake =
            std::min({m_lastData + limits.scanSilence, m_windowEnd, m_nextCallerLook});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) +
                          std::chrono::milliseconds(1);
        switch (m_worker.m_process->receive(m_packet, wait)) {
        case WorkerProcess::Received::Message:
            // Only a packet's arrival is recorded here; next() credits any image data.
            m_lastPacket = Clock::now();
            return S_OK;
        case WorkerProcess::Received::Ended:
            return m_worker.fail(DeviceWorker::Failure::Died);
        default:
            // A timeout or any other result goes back to the deadline checks with a fresh time.
            break; // a deadline above may have come
        }
    }
}

HRESULT WorkerScan::stall(const std::string& why)
{
    m_worker.say("scan makes no progress: " + why + ": ended");
    cancel();
    return WIA_ERROR_DEVICE_COMMUNICATION;
}

bool WorkerScan::callerGone(Clock::time_point now)
{
    if (now < m_nextCallerLook)
        return false;
    // The next look is due kCallerLook after this one, not after the old due time, so a late wake
    // does not cause several looks in a row.
    m_nextCallerLook = now + kCallerLook;
    return m_caller.gone();
}

void WorkerScan::cancel()
{
    // A scan already ended by Done, by a failure or by an earlier cancel is not retired again.
    if (m_done)
        return;
    m_done = true;
    m_worker.retire();
}

HRESULT WorkerScan::refuse(const char* what)
{
    // Logs the reason, retires the worker through cancel(), and gives the general error as the
    // scan's result.
    m_worker.say(std::string("scan refused: ") + what);
    cancel();
    return WIA_ERROR_GENERAL_ERROR;
}

} // namespace platform::sane
