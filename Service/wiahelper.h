#pragma once
// The handler of the Manager service: the auth check, the device list and the
// scan of one image.

#include "Manager.h"
#include "access/WiaDevice.h"
#include "pipeline/ScanFile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ConnectionContext;

namespace Sane {

class WiaHelperPrivate;

class WiaHelper : public sane::wia::ManagerIf {
public:
    WiaHelper();
    ~WiaHelper() override;

    WiaHelper(const WiaHelper&) = delete;
    WiaHelper& operator=(const WiaHelper&) = delete;

    // Calls made in the process itself, over no connection: a wrong code is
    // refused at once.
    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth) override;
    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property) override;
    void FetchImage(std::string& out, const sane::wia::Auth& auth,
                    const sane::wia::Device& device) override;

    // The same calls from a client over caller, its connection (null: over
    // none). A wrong code marks the call failed, which keeps no connection
    // alive, and is paced by the peer's address among all connections.
    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth,
                    ConnectionContext* caller);
    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property, ConnectionContext* caller);
    void FetchImage(std::string& out, const sane::wia::Auth& auth, const sane::wia::Device& device,
                    ConnectionContext* caller);

    // The local devices; a derived class may list others.
    virtual std::vector<WiaDevice> ListDevice();

    // FetchImage for a reply written straight from the file: the same auth
    // check, log lines and scan. The file is open; nothing stands for the
    // empty text (a failed scan, or one whose text a reply cannot hold).
    std::optional<ScanFile> fetchImageFile(const sane::wia::Auth& auth,
                                           const sane::wia::Device& device,
                                           ConnectionContext* caller = nullptr);

private:
    // Returns when auth holds the stored code; else refuses the call.
    void checkAuth(const sane::wia::Auth& auth, ConnectionContext* caller);
    void doFetchImage(std::string& out, const sane::wia::Device& device, ConnectionContext* caller);
    // The scan, cropped in its file and opened; logs why when there is none.
    // A caller (null: none) that goes while its request waits for the device
    // is dropped before it scans, and its scan, once begun, is cancelled.
    std::optional<ScanFile> scanFile(const sane::wia::Device& device, ConnectionContext* caller);

    std::unique_ptr<WiaHelperPrivate> d;
};

} // namespace Sane

// Builds an Exception from code and msg, logs it (unless logged is false: it
// is counted elsewhere, or nobody is answered) and throws it.
[[noreturn]] void throwError(unsigned int code, std::string msg, bool logged = true);
