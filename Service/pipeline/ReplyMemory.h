#pragma once
// The memory of large replies: had in one go, and given back to the system
// once they are sent.
//
// A scan's reply is its Base64 text, tens of megabytes, which the Thrift
// processor frees after it has sent it. glibc's allocator maps a block that
// large on its own, but after freeing one it raises its threshold to that
// size, so the next reply comes from a heap and stays there once freed: the
// idle service would keep the size of its largest replies.

#include <cstddef>
#include <string>

// From the first call on, every block of 1 MiB or more is mapped on its own
// and unmapped when it is freed. Affects the whole process; later calls do
// nothing.
void returnLargeBlocksToSystem();

// Gives text size characters (unset) with its memory already in place: a
// fresh block of many megabytes, touched page by page, costs a page fault
// each; asking for them all at once costs about half. Where the system cannot
// do that, the pages come as they are touched.
void resizeReply(std::string& text, std::size_t size);
