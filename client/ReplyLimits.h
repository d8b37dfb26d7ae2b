#pragma once
// What the client takes from a server: the most that a reply may announce, so
// that a forged count or length is refused before anything is allocated for
// it, and how long a reply may keep the client waiting.

#include <chrono>
#include <cstdint>

namespace client {

// Longest string in a reply read whole: an auth code as GetAll gives it (no
// longer than the 64 KiB request that set it), a scanner's ID or name.
constexpr std::int32_t kMaxReplyString = 64 << 10;
// Most elements of a list or entries of a map: scanners, their modes (three)
// and resolutions (the optical one and its halvings, at most 31).
constexpr std::int32_t kMaxReplyContainer = 1024;
// Most bytes of a reply read whole; a thousand scanners take a few hundred
// KB. A scan's text is read a piece at a time and held to its own bounds
// (see ImageReply).
constexpr int kMaxReplySize = 4 << 20;

// How long a reply may take to begin: a scan runs, and may first wait for
// others of its scanner, before its reply starts.
constexpr std::chrono::milliseconds kReplyStartTime = std::chrono::minutes(10);
// Once a reply has begun, how long it may go without a byte.
constexpr std::chrono::milliseconds kReplyStallTime = std::chrono::seconds(30);

} // namespace client
