/*
 * Declares the per-thread error slot and the codes that the service and thread calls in this
 * program store in it with SetLastError when they fail.
 */
#pragma once
// The calling thread's last error code, as kernel32 keeps it.

#include "base/WinTypes.h"

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

DWORD GetLastError();
void SetLastError(DWORD errorCode);
