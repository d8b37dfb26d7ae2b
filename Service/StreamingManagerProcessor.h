#pragma once
// The Manager service's processor, but for FetchImage's reply, which it writes
// from the scan's file as it reads it: the same bytes as the generated
// processor writes, without the whole Base64 text in memory at any time.

#include "Manager.h"
#include "WiaConnectionHandler.h"

#include <memory>
#include <string>

class StreamingManagerProcessor : public sane::wia::ManagerProcessor {
public:
    // handler: that of the connection whose calls the processor serves.
    explicit StreamingManagerProcessor(std::shared_ptr<Sane::WiaConnectionHandler> handler);

protected:
    bool dispatchCall(apache::thrift::protocol::TProtocol* in,
                      apache::thrift::protocol::TProtocol* out, const std::string& name,
                      int32_t seqid, void* callContext) override;

private:
    void processFetchImage(int32_t seqid, apache::thrift::protocol::TProtocol* in,
                           apache::thrift::protocol::TProtocol* out, void* callContext);

    const std::shared_ptr<Sane::WiaConnectionHandler> handler_;
};

// A StreamingManagerProcessor for each connection, over the handler that
// handlers make for it.
class StreamingManagerProcessorFactory : public apache::thrift::TProcessorFactory {
public:
    explicit StreamingManagerProcessorFactory(
        std::shared_ptr<Sane::WiaConnectionHandlerFactory> handlers);

    std::shared_ptr<apache::thrift::TProcessor>
    getProcessor(const apache::thrift::TConnectionInfo& connection) override;

private:
    const std::shared_ptr<Sane::WiaConnectionHandlerFactory> handlers_;
};
