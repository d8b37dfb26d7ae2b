#include "wiahelper.h"

#include "access/HexCode.h"
#include "access/wiaapi.h"
#include "auth/AuthThrottle.h"
#include "auth/AuthcodeMatch.h"
#include "auth/StoredAuthcode.h"
#include "com/ComPtr.h"
#include "logging/PacedLine.h"
#include "pipeline/ScanCrop.h"
#include "server/ConnectionContext.h"
#include "wia/CallerWatch.h"

#include <QByteArray>
#include <QDebug>
#include <QSettings>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The device ID, given in UTF-8, as a BSTR of the same length in UTF-16.
platform::Bstr toBstr(const std::string& utf8)
{
    const QString text = QString::fromStdString(utf8);
    return platform::makeBstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
}

// Paces a wrong code from caller's peer by throttle: past the first few, its
// answer waits for its turn and it is counted in a summary line instead of
// logged each; then every wrong answer waits for its turn among all
// addresses. Whether the refusal is to be logged on its own: not when counted
// in a summary, nor when the connection was closed meanwhile (to make room for
// another), which gets no answer and takes no turn.
bool paceWrongCode(ConnectionContext& caller, AuthThrottle& throttle)
{
    const AuthThrottle::Verdict verdict =
        throttle.recordFailure(caller.peerAddress(), AuthThrottle::Clock::now());
    for (const QString& line : verdict.lines)
        qDebug().noquote() << line;
    ConnectionActivity& activity = caller.activity();
    if (!activity.pauseUntil(verdict.answerAt) ||
        !activity.pauseUntil(throttle.takeTurn(AuthThrottle::Clock::now())))
        return false;
    return verdict.logEach;
}

} // namespace

namespace Sane {

class WiaHelperPrivate {
public:
    explicit WiaHelperPrivate(WiaHelper& owner);

    // Scans that may wait for one device while it scans: one address's whole
    // share of connections. Each waits inside a call, where its connection
    // cannot be evicted; past this many, a request is answered at once (the
    // empty text), so that waiting scans never fill the server's places.
    static constexpr int kMaxScansWaiting = 16;

    // How often a request waiting for its device looks whether its caller
    // has gone.
    static constexpr std::chrono::seconds kCallerLook{1};

    // One device's turn to scan, and the requests waiting for it.
    struct ScanQueue {
        std::timed_mutex turn;
        int waiting = 0;
    };

    // Holds the scan lock of one device ID, unless kMaxScansWaiting requests
    // wait for it already (then held() is false, logged at most once a
    // minute) or caller (null: none) goes before its turn comes (then held()
    // is false too, logged each: nobody is left to scan for); the entry goes
    // once unused.
    class ScanLock {
    public:
        ScanLock(WiaHelperPrivate& d, const std::string& deviceId, const ConnectionContext* caller);
        ~ScanLock();
        ScanLock(const ScanLock&) = delete;
        ScanLock& operator=(const ScanLock&) = delete;

        bool held() const { return m_queue != nullptr; }

    private:
        // Waits for the device's turn while caller is there; whether it came.
        bool takeTurn(const ConnectionContext* caller);
        // Lets go of the device's entry (its turn not held), removing it once
        // unused.
        void release();

        WiaHelperPrivate& m_d;
        std::string m_deviceId;
        std::shared_ptr<ScanQueue> m_queue;
    };

    ComPtr<IWiaDevMgr2> deviceManager; // null when it could not be created

    // Paces wrong auth codes per peer address across all connections, and
    // all addresses together.
    AuthThrottle authThrottle;

    // A device's settings and its temporary file serve one scan at a time.
    std::mutex scanLocksMutex;
    std::map<std::string, std::shared_ptr<ScanQueue>> scanLocks;
    // Scans answered at once for a full queue (under scanLocksMutex).
    PacedLine scansRefused;
};

WiaHelperPrivate::WiaHelperPrivate(WiaHelper& /*owner*/)
{
    const HRESULT hr = CreateWiaDeviceManager(deviceManager.put());
    if (FAILED(hr))
        qDebug() << "CreateWiaDeviceManager failed " << hexCode(hr);
    qDebug() << "CreateWiaDeviceManager end" << hr;
}

WiaHelperPrivate::ScanLock::ScanLock(WiaHelperPrivate& d, const std::string& deviceId,
                                     const ConnectionContext* caller)
    : m_d(d), m_deviceId(deviceId)
{
    std::optional<QString> refused;
    {
        std::lock_guard<std::mutex> guard(m_d.scanLocksMutex);
        auto& entry = m_d.scanLocks[m_deviceId];
        if (!entry)
            entry = std::make_shared<ScanQueue>();
        if (entry->waiting >= kMaxScansWaiting) {
            refused = m_d.scansRefused.note(
                PacedLine::Clock::now(),
                QString("Too many scans waiting for \"%1\" (%2 already): answering empty")
                    .arg(QString::fromStdString(m_deviceId))
                    .arg(kMaxScansWaiting));
        } else {
            ++entry->waiting;
            m_queue = entry;
        }
    }
    if (!m_queue) {
        if (refused)
            qDebug().noquote() << *refused;
        return;
    }
    const bool turn = takeTurn(caller);
    {
        std::lock_guard<std::mutex> guard(m_d.scanLocksMutex);
        --m_queue->waiting;
    }
    if (turn)
        return;
    qDebug().noquote() << QString("FetchImage of \"%1\" dropped: its caller has gone")
                              .arg(QString::fromStdString(m_deviceId));
    release();
}

bool WiaHelperPrivate::ScanLock::takeTurn(const ConnectionContext* caller)
{
    // A caller that has gone takes no turn, nor does one that goes while it
    // waits. peerGone() also counts a peer that has only shut down its
    // sending side as gone; a Thrift client keeps it open while it waits for
    // its reply, so none that waits is dropped.
    if (!caller) {
        m_queue->turn.lock();
        return true;
    }
    while (!caller->peerGone()) {
        if (m_queue->turn.try_lock_for(kCallerLook)) {
            if (!caller->peerGone())
                return true;
            m_queue->turn.unlock();
            return false;
        }
    }
    return false;
}

WiaHelperPrivate::ScanLock::~ScanLock()
{
    if (!m_queue)
        return;
    m_queue->turn.unlock();
    release();
}

void WiaHelperPrivate::ScanLock::release()
{
    std::lock_guard<std::mutex> guard(m_d.scanLocksMutex);
    m_queue.reset();
    // Copies are only taken under scanLocksMutex: a count of one means no
    // other scan holds or waits for this device.
    const auto entry = m_d.scanLocks.find(m_deviceId);
    if (entry != m_d.scanLocks.end() && entry->second.use_count() == 1)
        m_d.scanLocks.erase(entry);
}

WiaHelper::WiaHelper() : d(std::make_unique<WiaHelperPrivate>(*this)) {}

WiaHelper::~WiaHelper()
{
    d->deviceManager.reset();
}

void WiaHelper::checkAuth(const sane::wia::Auth& auth, ConnectionContext* caller)
{
    {
        QSettings settings;
        const std::optional<QByteArray> stored = storedAuthcode(settings);
        if (stored && sameCode(*stored, auth.Code)) {
            // A caller with the code keeps its place against strangers from
            // now on, even while its first call (a long scan) has no reply.
            if (caller)
                caller->activity().callAuthorized();
            return;
        }
    }
    if (caller)
        caller->activity().callFailed(); // a refused call keeps no connection alive
    // Over no connection there is nobody to pace.
    const bool logged = caller ? paceWrongCode(*caller, d->authThrottle) : true;
    throwError(0xFFFFFFFF, "Error Authcode", logged);
}

void WiaHelper::ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth)
{
    ListDevice(out, auth, nullptr);
}

void WiaHelper::SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                                  const sane::wia::DeviceProperty& property)
{
    SetDeviceProperty(auth, deviceId, property, nullptr);
}

void WiaHelper::FetchImage(std::string& out, const sane::wia::Auth& auth,
                           const sane::wia::Device& device)
{
    FetchImage(out, auth, device, nullptr);
}

void WiaHelper::ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth,
                           ConnectionContext* caller)
{
    checkAuth(auth, caller);
    qDebug() << "Call ListDevice";
    const std::vector<WiaDevice> devices = ListDevice();
    for (const WiaDevice& device : devices) {
        qDebug() << "Call push_backd";
        out.push_back(device.toDevice());
        qDebug() << "Call push_back End";
    }
    qDebug() << "Call ListDevice End";
}

std::vector<WiaDevice> WiaHelper::ListDevice()
{
    qDebug() << "EnumerateWiaDevices ";
    std::vector<WiaDevice> devices;
    const HRESULT hr = EnumerateWiaDevices(d->deviceManager.get(), devices);
    qDebug() << "EnumerateWiaDevices end" << hr;
    if (FAILED(hr))
        qDebug() << "EnumerateWiaDevices failed" << hr;
    else
        qDebug() << "ListDevice end" << hr;
    return devices;
}

void WiaHelper::SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                                  const sane::wia::DeviceProperty& property,
                                  ConnectionContext* caller)
{
    checkAuth(auth, caller);
    const platform::Bstr id = toBstr(deviceId);
    ComPtr<IWiaItem2> root;
    const HRESULT hr = CreateWiaDevice(d->deviceManager.get(), id.get(), root.put());
    qDebug() << "Call WiaHelper::SetDeviceProperty" << hr;
    if (hr == S_OK && root)
        ApplyDeviceProperty(root.get(), property);
}

void WiaHelper::FetchImage(std::string& out, const sane::wia::Auth& auth,
                           const sane::wia::Device& device, ConnectionContext* caller)
{
    checkAuth(auth, caller);
    qDebug() << "Call FetchImage";
    doFetchImage(out, device, caller);
}

std::optional<ScanFile> WiaHelper::fetchImageFile(const sane::wia::Auth& auth,
                                                  const sane::wia::Device& device,
                                                  ConnectionContext* caller)
{
    checkAuth(auth, caller);
    qDebug() << "Call FetchImage";
    return scanFile(device, caller);
}

void WiaHelper::doFetchImage(std::string& out, const sane::wia::Device& device,
                             ConnectionContext* caller)
{
    const std::optional<ScanFile> file = scanFile(device, caller);
    if (!file)
        return;
    std::string text;
    if (file->appendBase64(text))
        out = std::move(text);
    else
        qDebug() << "Reading the scan file failed";
}

std::optional<ScanFile> WiaHelper::scanFile(const sane::wia::Device& device,
                                            ConnectionContext* caller)
{
    // The device's settings and its file serve one scan at a time; a reply
    // reads the file it opened here, so the next scan need not wait for it.
    const WiaHelperPrivate::ScanLock lock(*d, device.ID, caller);
    if (!lock.held())
        return std::nullopt;

    const platform::Bstr id = toBstr(device.ID);
    ComPtr<IWiaItem2> root;
    if (CreateWiaDevice(d->deviceManager.get(), id.get(), root.put()) != S_OK || !root)
        return std::nullopt;
    // The device ends the scan once the caller has gone, as WIA's own service
    // does for a client that went away, and the scanner is free for the next
    // call. The watch is valid for this call: the root (and the device's
    // items with it) goes before it returns.
    if (caller)
        platform::watchCaller(root.get(),
                              platform::CallerWatch([caller] { return caller->peerGone(); }));
    std::u16string path;
    const HRESULT hr = ::FetchImage(device.Property, root.get(), path);
    root.reset();
    if (FAILED(hr)) {
        qDebug() << " ::FetchImage failed" << hexCode(hr);
        return std::nullopt;
    }

    const QString filePath = QString::fromUtf16(reinterpret_cast<const ushort*>(path.data()),
                                                static_cast<int>(path.size()));
    cropScanFile(filePath);
    std::optional<ScanFile> file = ScanFile::open(filePath);
    if (!file) {
        qDebug() << "Openfile failed" << filePath;
        return std::nullopt;
    }
    // A Thrift string holds at most 2^31 - 1 bytes.
    if (file->base64Size() > static_cast<std::uint64_t>(INT32_MAX)) {
        qDebug() << "The scan is too large for a reply:" << file->size() << "bytes";
        return std::nullopt;
    }
    return file;
}

} // namespace Sane

void throwError(unsigned int code, std::string msg, bool logged)
{
    sane::wia::Exception error;
    error.Code = static_cast<int32_t>(code);
    error.Description = QString::fromStdString(msg).trimmed().toStdString();
    if (logged)
        qDebug() << error.Code << QString::fromStdString(error.Description);
    throw error;
}
