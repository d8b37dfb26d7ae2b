#include "wiahelper.h"

#include "ConnectionActivity.h"
#include "access/wiaapi.h"
#include "auth/AuthThrottle.h"
#include "auth/AuthcodeMatch.h"
#include "auth/StoredAuthcode.h"
#include "com/ComPtr.h"
#include "logging/PacedLine.h"
#include "pipeline/ScanCrop.h"
#include "server/PeerAddress.h"

#include <QByteArray>
#include <QDebug>
#include <QSettings>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A failure code as QString::arg prints it in base 16 (0x80070057 gives
// ffffffff80070057).
QString hexCode(HRESULT hr)
{
    return QString("%1").arg(static_cast<qint64>(hr), 0, 16);
}

// The device ID, given in UTF-8, as a BSTR of the same length in UTF-16.
platform::Bstr toBstr(const std::string& utf8)
{
    const QString text = QString::fromStdString(utf8);
    return platform::makeBstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
}

sane::wia::Exception makeError(unsigned int code, const std::string& msg)
{
    sane::wia::Exception error;
    error.Code = static_cast<int32_t>(code);
    error.Description = QString::fromStdString(msg).trimmed().toStdString();
    return error;
}

// A right code passes at once. Wrong codes from a connection's peer are paced
// by throttle: past the first few they wait for their turn and are counted in
// a summary line instead of logged each; then every wrong answer waits for
// its turn among all addresses.
void checkAuth(const sane::wia::Auth& auth, AuthThrottle& throttle)
{
    {
        QSettings settings;
        const std::optional<QByteArray> stored = storedAuthcode(settings);
        if (stored && sameCode(*stored, auth.Code))
            return;
    }
    rpc::markCurrentCallFailed(); // a refused call keeps no connection alive
    const std::string peer = currentPeerAddress();
    if (peer.empty()) // not called over a connection: nobody to pace
        throwError(0xFFFFFFFF, "Error Authcode");
    const AuthThrottle::Verdict verdict = throttle.recordFailure(peer, AuthThrottle::Clock::now());
    for (const QString& line : verdict.lines)
        qDebug().noquote() << line;
    // A connection closed meanwhile (to make room for another) gets no answer
    // and takes no turn.
    if (!rpc::pauseCurrentCall(verdict.answerAt) ||
        !rpc::pauseCurrentCall(throttle.takeTurn(AuthThrottle::Clock::now())))
        throw makeError(0xFFFFFFFF, "Error Authcode");
    if (verdict.logEach)
        throwError(0xFFFFFFFF, "Error Authcode");
    throw makeError(0xFFFFFFFF, "Error Authcode");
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

    // One device's turn to scan, and the requests waiting for it.
    struct ScanQueue {
        std::mutex turn;
        int waiting = 0;
    };

    // Holds the scan lock of one device ID, unless kMaxScansWaiting requests
    // wait for it already (then held() is false, logged at most once a
    // minute); the entry goes once unused.
    class ScanLock {
    public:
        ScanLock(WiaHelperPrivate& d, const std::string& deviceId);
        ~ScanLock();
        ScanLock(const ScanLock&) = delete;
        ScanLock& operator=(const ScanLock&) = delete;

        bool held() const { return m_queue != nullptr; }

    private:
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

WiaHelperPrivate::ScanLock::ScanLock(WiaHelperPrivate& d, const std::string& deviceId)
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
    m_queue->turn.lock();
    std::lock_guard<std::mutex> guard(m_d.scanLocksMutex);
    --m_queue->waiting;
}

WiaHelperPrivate::ScanLock::~ScanLock()
{
    if (!m_queue)
        return;
    m_queue->turn.unlock();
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

void WiaHelper::ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth)
{
    checkAuth(auth, d->authThrottle);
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
                                  const sane::wia::DeviceProperty& property)
{
    checkAuth(auth, d->authThrottle);
    const platform::Bstr id = toBstr(deviceId);
    ComPtr<IWiaItem2> root;
    const HRESULT hr = CreateWiaDevice(d->deviceManager.get(), id.get(), root.put());
    qDebug() << "Call WiaHelper::SetDeviceProperty" << hr;
    if (hr == S_OK && root)
        ApplyDeviceProperty(root.get(), property);
}

void WiaHelper::FetchImage(std::string& out, const sane::wia::Auth& auth,
                           const sane::wia::Device& device)
{
    checkAuth(auth, d->authThrottle);
    qDebug() << "Call FetchImage";
    doFetchImage(out, device);
}

std::optional<ScanFile> WiaHelper::fetchImageFile(const sane::wia::Auth& auth,
                                                  const sane::wia::Device& device)
{
    checkAuth(auth, d->authThrottle);
    qDebug() << "Call FetchImage";
    return scanFile(device);
}

void WiaHelper::doFetchImage(std::string& out, const sane::wia::Device& device)
{
    const std::optional<ScanFile> file = scanFile(device);
    if (!file)
        return;
    std::string text;
    if (file->appendBase64(text))
        out = std::move(text);
    else
        qDebug() << "Reading the scan file failed";
}

std::optional<ScanFile> WiaHelper::scanFile(const sane::wia::Device& device)
{
    // The device's settings and its file serve one scan at a time; a reply
    // reads the file it opened here, so the next scan need not wait for it.
    const WiaHelperPrivate::ScanLock lock(*d, device.ID);
    if (!lock.held())
        return std::nullopt;

    const platform::Bstr id = toBstr(device.ID);
    ComPtr<IWiaItem2> root;
    if (CreateWiaDevice(d->deviceManager.get(), id.get(), root.put()) != S_OK || !root)
        return std::nullopt;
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

void throwError(unsigned int code, std::string msg)
{
    const sane::wia::Exception error = makeError(code, msg);
    qDebug() << error.Code << QString::fromStdString(error.Description);
    throw error;
}
