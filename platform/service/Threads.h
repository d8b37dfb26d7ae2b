#pragma once
// kernel32's threads, events and waits over std::thread and condition
// variables. Handles index a process-wide table, so a stale or foreign handle
// is refused with ERROR_INVALID_HANDLE instead of being dereferenced.

#include "base/WinTypes.h"
#include "service/LastError.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// An event, manual reset or auto reset. Named events are not supported.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);

// Runs startAddress(parameter) on a new thread; the handle is signalled once
// it has returned. The stack size is left to the system; no creation flags
// are supported.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);

// Waits for an event or a thread: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED
// for a handle that is not open.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

void Sleep(DWORD milliseconds);

// Closes the handle; a running thread goes on, a waiter keeps its object.
BOOL CloseHandle(HANDLE handle);
