#pragma once
// Raw calls of both services, as bytes, for the cases the generated client
// cannot express.

#include <cstdint>
#include <string>

#include "FakeHandlers.h"
#include "Wire.h"

namespace rpctest {

using apache::thrift::protocol::T_CALL;
using apache::thrift::protocol::T_EXCEPTION;
using apache::thrift::protocol::T_I32;
using apache::thrift::protocol::T_I64;
using apache::thrift::protocol::T_LIST;
using apache::thrift::protocol::T_MAP;
using apache::thrift::protocol::T_ONEWAY;
using apache::thrift::protocol::T_REPLY;
using apache::thrift::protocol::T_STOP;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;

enum class Service { Manager, Config };

// A complete call of SetAll with the given settings.
std::string setAllCall(const Settings& settings, int32_t seqid);
// A complete ListDevice call with an auth code.
std::string listDeviceCall(const std::string& code, int32_t seqid);

} // namespace rpctest
