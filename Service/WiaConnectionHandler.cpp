/*
 * Binds each connection to the shared helper. Every Manager call is forwarded to helper_ together
 * with this connection's context as a raw pointer, which stays valid while the handler holds
 * connection_. The factory makes one handler per accepted connection, looking up its context from
 * the connection's transport, and deletes it in releaseHandler.
 */
#include "WiaConnectionHandler.h"

#include "server/ConnectionSocket.h"

namespace Sane {

WiaConnectionHandler::WiaConnectionHandler(std::shared_ptr<WiaHelper> helper,
                                           std::shared_ptr<ConnectionContext> connection)
    : helper_(std::move(helper)), connection_(std::move(connection))
{
}

void WiaConnectionHandler::ListDevice(std::vector<sane::wia::Device>& out,
                                      const sane::wia::Auth& auth)
{
    // connection_.get() may be null, and the helper is given it as it is.
    helper_->ListDevice(out, auth, connection_.get());
}

void WiaConnectionHandler::SetDeviceProperty(const sane::wia::Auth& auth,
                                             const std::string& deviceId,
                                             const sane::wia::DeviceProperty& property)
{
    helper_->SetDeviceProperty(auth, deviceId, property, connection_.get());
}

void WiaConnectionHandler::FetchImage(std::string& out, const sane::wia::Auth& auth,
                                      const sane::wia::Device& device)
{
    helper_->FetchImage(out, auth, device, connection_.get());
}

std::optional<ScanFile> WiaConnectionHandler::fetchImageFile(const sane::wia::Auth& auth,
                                                             const sane::wia::Device& device)
{
    return helper_->fetchImageFile(auth, device, connection_.get());
}

WiaConnectionHandlerFactory::WiaConnectionHandlerFactory(std::shared_ptr<WiaHelper> helper)
    : helper_(std::move(helper))
{
}

WiaConnectionHandler*
WiaConnectionHandlerFactory::getHandler(const apache::thrift::TConnectionInfo& connection)
{
    // Building through make_unique means a throwing constructor leaks nothing; after release the
    // caller owns the object until releaseHandler.
    return std::make_unique<WiaConnectionHandler>(helper_,
                                                  connectionContextOf(connection.transport.get()))
        .release();
}

// The handler is deleted as owned leaves scope; a null pointer deletes nothing.
void WiaConnectionHandlerFactory::releaseHandler(sane::wia::ManagerIf* handler)
{
    // Only ever one of getHandler's.
    std::unique_ptr<sane::wia::ManagerIf> owned(handler);
}

} // namespace Sane
