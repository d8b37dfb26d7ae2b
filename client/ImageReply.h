#pragma once
// FetchImage's reply read as it arrives: the image's Base64 text is decoded a
// piece at a time, so a scan of any size takes the same memory.

#include "Connection.h"

#include <cstddef>
#include <functional>

namespace client {

// Takes each piece of the decoded image, in order.
using ImageSink = std::function<void(const char* bytes, std::size_t size)>;

// Reads the reply to a FetchImage call just sent on connection, as the
// generated client would, handing the decoded image to sink. Returns the
// length of the image's text (0: the service sent no image). Throws what the
// generated client throws: the service's sane::wia::Exception,
// TApplicationException, TTransportException or TProtocolException; and
// Failure when the text is not whole Base64 (one whose length is not a
// multiple of four, as the service never sends it, before any of it
// reaches sink).
std::uint64_t receiveImage(Connection& connection, const ImageSink& sink);

} // namespace client
