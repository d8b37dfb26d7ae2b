#include "sane/WorkerScan.h"

#include "wia/WiaDef.h"

namespace platform::sane {

using worker::Kind;
using worker::Reader;
using worker::Writer;

WorkerScan::WorkerScan(DeviceWorker& worker, const ScanSettings& settings)
    : m_worker(worker), m_turn(worker.m_turn)
{
    Writer request(Kind::Scan);
    request.text(m_worker.m_name);
    worker::writeSettings(request, settings);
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
    if (m_done || !m_worker.running()) {
        event.result = FAILED(m_failure) ? m_failure : E_UNEXPECTED;
        m_done = true;
        return event;
    }
    const HRESULT hr = m_worker.receive(m_packet, m_worker.limits().scanSilence);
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
        event.data = reinterpret_cast<const std::uint8_t*>(m_packet.data()) + sizeof(Kind);
        event.size = m_packet.size() - sizeof(Kind);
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
    if (!r.ok() || (r.kind() != Kind::Frame && r.kind() != Kind::Data && r.kind() != Kind::Done)) {
        event = Event{};
        event.result = m_worker.fail(DeviceWorker::Failure::OutOfTurn);
        m_done = true;
    }
    return event;
}

void WorkerScan::cancel()
{
    if (m_done)
        return;
    m_done = true;
    m_worker.retire();
}

HRESULT WorkerScan::refuse(const char* what)
{
    m_worker.say(std::string("scan refused: ") + what);
    cancel();
    return WIA_ERROR_GENERAL_ERROR;
}

} // namespace platform::sane
