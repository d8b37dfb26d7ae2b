#pragma once
// The Service Control Manager calls of advapi32, carried over systemd's
// readiness protocol: a service of Type=notify reports its states through
// sd_notify, and systemd's SIGTERM (or a SIGINT) becomes the stop control.

#include "base/WinTypes.h"
#include "service/LastError.h"

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr DWORD SERVICE_CONTROL_STOP = 1;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

struct ServiceStatusHandleTag;
typedef ServiceStatusHandleTag* SERVICE_STATUS_HANDLE;

typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Runs the first entry's service main function on a thread of its own, with
// the service name as its one argument, and returns nonzero once it has
// returned. Meanwhile SIGTERM and SIGINT become SERVICE_CONTROL_STOP for the
// registered control handler, called on the calling thread; a stop that
// arrives while the last reported status does not accept it is held until
// one does. The two signals are blocked in the calling thread first, so call
// this before any other thread exists: every thread started later inherits
// the mask. Fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when
// systemd did not start the process as a notify service (no NOTIFY_SOCKET).
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);

// A status handle for the dispatched service's name; null for any other name
// or outside the dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName,
                                                  LPHANDLER_FUNCTION handlerProc);

// Tells systemd the new state: start pending and the other pending states as a
// STATUS= text, running as READY=1, stop pending as STOPPING=1, stopped with
// its exit code. FALSE when the handle is not the registered one or systemd
// cannot be told.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
