#pragma once
// Gives a finished file the name of the one it replaces.

namespace platform {

// Renames the file at from to to, in place of any file there. That file is
// unlinked first, so that the rename replaces nothing: ext4 writes a file out
// before it is renamed over another, which costs a large file a good part of
// the time it took to write. In between, to names no file; it never names a
// part of the new one. Returns 0, or the rename's errno after removing the
// file at from.
int replaceFile(const char* from, const char* to) noexcept;

} // namespace platform
