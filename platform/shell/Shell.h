#pragma once
// The user's temporary directory and file streams.

#include "com/Stream.h"

// Writes the user's private temporary directory, with a trailing '/', into
// lpBuffer. Returns its length without the terminator; when nBufferLength is
// too small, the size needed (terminator included) and nothing is written;
// 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// Opens a file as a stream. With STGM_CREATE the stream writes a new file
// that takes the path's place when the stream is released (a reader of the
// old file keeps its bytes); until then the path holds what it held. A
// symbolic link at the path is never followed.
HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
