#pragma once
// The TCP ports of the two services; fixed, no option or setting changes them.

namespace rpc {

// Manager (sane::wia).
constexpr int kManagerPort = 9110;
// Config (config).
constexpr int kConfigPort = 9101;

} // namespace rpc
