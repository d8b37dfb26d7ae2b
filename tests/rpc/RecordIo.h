#pragma once
// Writes a record to bytes in the binary protocol.

#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace rpctest {

template <class Record> std::string written(const Record& record)
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    record.write(&protocol);
    return buffer->getBufferAsString();
}

} // namespace rpctest
