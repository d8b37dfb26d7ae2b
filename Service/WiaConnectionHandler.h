#pragma once
// The Manager's handler of one connection's calls: the server's one
// Sane::WiaHelper (its device manager, scan locks and pacing of wrong codes
// shared by all connections) with this connection's context, which each call
// is given. The generated processor factory asks the factory below for one as
// a connection is accepted.

#include "Manager.h"
#include "wiahelper.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ConnectionContext;

namespace Sane {

class WiaConnectionHandler : public sane::wia::ManagerIf {
public:
    // connection: null for calls that come over no admitted connection.
    WiaConnectionHandler(std::shared_ptr<WiaHelper> helper,
                         std::shared_ptr<ConnectionContext> connection);

    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth) override;
    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property) override;
    void FetchImage(std::string& out, const sane::wia::Auth& auth,
                    const sane::wia::Device& device) override;

    // See WiaHelper::fetchImageFile.
    std::optional<ScanFile> fetchImageFile(const sane::wia::Auth& auth,
                                           const sane::wia::Device& device);

private:
    const std::shared_ptr<WiaHelper> helper_;
    const std::shared_ptr<ConnectionContext> connection_;
};

class WiaConnectionHandlerFactory : public sane::wia::ManagerIfFactory {
public:
    explicit WiaConnectionHandlerFactory(std::shared_ptr<WiaHelper> helper);

    // A new handler for the connection (the generated interface lends it as
    // a plain pointer; releaseHandler deletes it).
    WiaConnectionHandler* getHandler(const apache::thrift::TConnectionInfo& connection) override;
    void releaseHandler(sane::wia::ManagerIf* handler) override;

private:
    const std::shared_ptr<WiaHelper> helper_;
};

} // namespace Sane
