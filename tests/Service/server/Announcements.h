#pragma once
// Calls that announce more than the servers accept: forged counts and
// lengths, and nesting deeper than the protocol allows.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include "Requests.h"
#include "server/ProtocolLimits.h"

namespace rpctest {

struct Announcement {
    const char* name;
    Service service;
    std::function<std::string()> request;
    apache::thrift::protocol::TProtocolException::TProtocolExceptionType refusal;
};

inline void PrintTo(const Announcement& a, std::ostream* os)
{
    *os << a.name;
}

const std::vector<Announcement>& announcements();

// Nothing that a refused message makes the server allocate comes near this.
constexpr std::size_t kLargeAllocation = kMaxStringSize;

} // namespace rpctest
