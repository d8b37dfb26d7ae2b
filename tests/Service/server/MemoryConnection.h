#pragma once
// One client connection held in memory. The server side reads and writes
// through the servers' own transport and protocol factories, so a message
// takes the same path as on a socket.

#include <memory>
#include <string>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace rpctest {

class MemoryConnection {
public:
    explicit MemoryConnection(std::shared_ptr<apache::thrift::TProcessor> processor);

    // Appends bytes to what the server has yet to read.
    void send(const std::string& bytes);
    // Lets the processor handle one message; returns whether it keeps the
    // connection. Exceptions from reading pass out.
    bool serve();
    // The bytes the server wrote since the last call.
    std::string takeReply();

private:
    std::shared_ptr<apache::thrift::TProcessor> processor_;
    std::shared_ptr<apache::thrift::transport::TMemoryBuffer> fromClient_;
    std::shared_ptr<apache::thrift::transport::TMemoryBuffer> toClient_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> input_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> output_;
};

// Sends one request on a fresh connection and returns the reply bytes;
// fails the test when the processor drops the connection.
std::string exchange(std::shared_ptr<apache::thrift::TProcessor> processor,
                     const std::string& request);

} // namespace rpctest
