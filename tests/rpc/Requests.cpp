/*
 * Builds complete SetAll and ListDevice call messages as raw binary-protocol bytes, writing each
 * argument struct field by field through Wire.
 */
#include "Requests.h"

namespace rpctest {

std::string setAllCall(const Settings& settings, int32_t seqid)
{
    Wire wire;
    wire.message("SetAll", T_CALL, seqid)
        .field(T_MAP, 1)
        .map(T_STRING, T_STRING, static_cast<int32_t>(settings.size()));
    for (const auto& [key, value] : settings)
        wire.str(key).str(value);
    return wire.stop().bytes();
}

std::string listDeviceCall(const std::string& code, int32_t seqid)
{
    // The first stop ends the nested struct's fields, the second ends the argument fields.
    return Wire()
        .message("ListDevice", T_CALL, seqid)
        .field(T_STRUCT, 1)
        .field(T_STRING, 1)
        .str(code)
        .stop()
        .stop()
        .bytes();
}

} // namespace rpctest
