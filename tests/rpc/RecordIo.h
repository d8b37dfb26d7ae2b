#pragma once
// Reads a record from bytes and writes one to bytes, in the binary protocol.

#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace rpctest {

template <class Record> void readRecord(const std::string& bytes, Record& record)
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                  static_cast<uint32_t>(bytes.size()));
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    record.read(&protocol);
}

template <class Record> std::string written(const Record& record)
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    record.write(&protocol);
    return buffer->getBufferAsString();
}

} // namespace rpctest
