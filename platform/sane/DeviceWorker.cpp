/*
 * Runs requests to one SANE device through a separate worker process, one at a time under m_turn.
 * exchange() and open() take the turn and call ask(), which goes through begin(), send() and
 * receive(). Any failure there reaches fail(), which kills the process through drop(), so the next
 * request starts another. The device's capabilities are cached under their own mutex while a
 * process lives, and every path that ends the process clears them.
 */
#include "sane/DeviceWorker.h"

#include "sane/RetiredWorkers.h"
#include "sane/SaneStatus.h"
#include "sane/WorkerProcess.h"
#include "wia/WiaDef.h"

#include <QDebug>

namespace platform::sane {

using worker::Kind;
using worker::Reader;
using worker::Writer;

namespace {

// One line about the worker of that device (empty: of the device list).
void sayAbout(const std::string& name, pid_t pid, const std::string& what)
{
    qDebug() << "SANE worker" << pid << "of"
             << QString::fromStdString(name.empty() ? "the device list" : name) << what.c_str();
}

} // namespace

DeviceWorker::DeviceWorker(std::string name, const WorkerSettings& settings,
                           RetiredWorkers& retired)
    : m_name(std::move(name)), m_settings(settings), m_retired(retired)
{
}

DeviceWorker::~DeviceWorker() = default;

HRESULT DeviceWorker::exchange(const Writer& request, Kind expected,
                               std::chrono::milliseconds deadline,
                               const std::function<void(Reader&)>& read)
{
    std::lock_guard<std::mutex> turn(m_turn);
    return ask(request, expected, deadline, read);
}

HRESULT DeviceWorker::open(DeviceCapabilities& capabilities)
{
    // try_to_lock lets a cached answer be given even while a scan holds the turn; the turn is only
    // awaited when the worker must be asked.
    std::unique_lock<std::mutex> turn(m_turn, std::try_to_lock);
    if (cached(capabilities)) {
        if (turn)
            used();
        return S_OK;
    }
    if (!turn)
        turn.lock();
    DeviceCapabilities read;
    const HRESULT hr = ask(Writer(Kind::Open).text(m_name), Kind::Opened, limits().opening,
                           [&](Reader& r) { read = worker::readCapabilities(r); });
    if (FAILED(hr))
        return hr;
    // The answer is cached only on success, so a failed open is asked again next time.
    remember(read);
    capabilities = std::move(read);
    return S_OK;
}

void DeviceWorker::endIfIdle()
{
    // A worker busy with a request holds the turn, so try_to_lock skips it rather than waiting.
    std::unique_lock<std::mutex> turn(m_turn, std::try_to_lock);
    if (!turn || !m_process)
        return;
    if (m_process->ended())
        drop("ended");
    else if (Clock::now() - m_lastUsed >= limits().idle)
        quit();
}

void DeviceWorker::end()
{
    std::lock_guard<std::mutex> turn(m_turn);
    quit();
}

HRESULT DeviceWorker::ask(const Writer& request, Kind expected, std::chrono::milliseconds deadline,
                          const std::function<void(Reader&)>& read)
{
    HRESULT hr = begin(request);
    std::string_view reply;
    if (SUCCEEDED(hr))
        hr = receive(reply, deadline);
    // A reply of another kind means the two sides disagree on the exchange, so the worker is
    // killed rather than reused.
    if (SUCCEEDED(hr) && Reader(reply).kind() != expected)
        hr = fail(Failure::OutOfTurn);
    // The worker is marked used even on failure, so the idle clock runs from the last attempt.
    used();
    if (FAILED(hr))
        return hr;
    Reader r(reply);
    const auto status = static_cast<SANE_Status>(r.i32());
    // read runs even when the status is a failure, so the whole record is consumed; a malformed
    // record outranks the status.
    read(r);
    if (!r.ok())
        return WIA_ERROR_GENERAL_ERROR;
    return statusToHresult(status);
}

HRESULT DeviceWorker::begin(const Writer& request)
{
    // A process that ended between requests is reaped here, so the request goes to a fresh one
    // instead of failing.
    if (m_process && m_process->ended())
        drop("ended");
    if (!m_process) {
        const std::string executable = m_settings.executable();
        // The worker for the device list is started with "list" in place of a device name.
        m_process = WorkerProcess::start(executable, m_name.empty() ? "list" : m_name);
        if (!m_process) {
            qDebug() << "SANE worker could not be started:" << QString::fromStdString(executable);
            return WIA_ERROR_OFFLINE;
        }
    }
    return send(request);
}

HRESULT DeviceWorker::send(const Writer& message)
{
    return m_process->send(message) ? S_OK : fail(Failure::Gone);
}

HRESULT DeviceWorker::receive(std::string_view& packet, std::chrono::milliseconds deadline)
{
    switch (m_process->receive(packet, deadline)) {
    case WorkerProcess::Received::TimedOut:
        return fail(Failure::MissedDeadline);
    case WorkerProcess::Received::Ended:
        return fail(Failure::Died);
    default:
        return S_OK;
    }
}

HRESULT DeviceWorker::fail(Failure failure)
{
    switch (failure) {
    case Failure::Gone:
        drop("has gone");
        return WIA_ERROR_OFFLINE;
    case Failure::MissedDeadline:
        drop("missed its deadline: killed");
        return WIA_ERROR_DEVICE_COMMUNICATION;
    case Failure::Died:
        drop("has died");
        return WIA_ERROR_OFFLINE;
    case Failure::OutOfTurn:
        drop("answered out of turn: killed");
        return WIA_ERROR_GENERAL_ERROR;
    }
    return E_UNEXPECTED;
}

void DeviceWorker::say(const std::string& what) const
{
    if (m_process)
        sayAbout(m_name, m_process->pid(), what);
}

void DeviceWorker::drop(const char* why)
{
    if (!m_process)
        return;
    say(why);
    m_process->kill();
    m_process.reset();
    // Every way of ending a process clears the cache, since the capabilities belong to the process
    // that read them.
    forget();
}

void DeviceWorker::retire()
{
    if (!m_process)
        return;
    say("ends after an unfinished scan");
    m_process->send(Writer(Kind::Quit));
    // The retired list gets the cancel limit within which the process must end, and a log line for
    // when it has to be killed; the name is copied into the callback so the callback does not
    // depend on this worker.
    m_retired.add(std::move(m_process), limits().cancelling, [name = m_name](pid_t pid) {
        sayAbout(name, pid, "did not end its scan in time: killed");
    });
    forget();
}

void DeviceWorker::quit()
{
    if (!m_process)
        return;
    m_process->quit(limits().cancelling);
    m_process.reset();
    forget();
}

void DeviceWorker::waitUntilIdle()
{
    const auto deadline = Clock::now() + limits().cancelling;
    std::string_view packet;
    while (m_process) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A spent deadline, a timeout and an ended process all count as not ending the scan in
        // time.
        if (left.count() <= 0 ||
            m_process->receive(packet, left) != WorkerProcess::Received::Message) {
            drop("did not end its scan in time: killed");
            return;
        }
        // Every packet before Idle is discarded.
        if (Reader(packet).kind() == Kind::Idle)
            return;
    }
}

bool DeviceWorker::cached(DeviceCapabilities& capabilities)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (!m_capabilities)
        return false;
    capabilities = *m_capabilities;
    return true;
}

void DeviceWorker::remember(const DeviceCapabilities& capabilities)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_capabilities = capabilities;
}

void DeviceWorker::forget()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_capabilities.reset();
}

} // namespace platform::sane
