// SorvikLumerraService: shares this machine's scanners over Thrift. Runs as a
// service under the service control dispatcher, or in the foreground with
// "--mode debug".
#include "ConfigServer.h"
#include "LogManager.h"
#include "WiaManagerServer.h"
#include "access/HexCode.h"
#include "logging/ThriftOutput.h"
#include "server/RpcServer.h"

#include "com/Com.h"
#include "sane/SaneDeviceManager.h"
#include "service/DebugOutput.h"
#include "service/LastError.h"
#include "service/ServiceControl.h"
#include "service/Threads.h"
#include "service/Watchdog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// The name given to RegisterServiceCtrlHandlerW and to the dispatcher table in main.
WCHAR serviceName[] = u"Sorvik Lumerra Service";

// Shared by ServiceMain and ServiceCtrlHandler; the handler acts only while dwCurrentState is
// SERVICE_RUNNING.
SERVICE_STATUS serviceStatus = {};
SERVICE_STATUS_HANDLE serviceStatusHandle = nullptr;
// A manual-reset event made in ServiceMain, set by the stop control and polled by the worker
// thread.
HANDLE serviceStopEvent = INVALID_HANDLE_VALUE;

// Milliseconds the worker sleeps between polls of the stop event, so a stop may take up to 10 s to
// be noticed.
constexpr DWORD workerInterval = 10000;

// Ends the process while the RPC servers may still be serving: their
// connection threads use the application object and the libraries' global
// state, so neither is torn down under them. Log records are already flushed.
[[noreturn]] void endProcess(int status)
{
    // quick_exit runs no static destructors or atexit handlers, so the C streams are flushed by
    // hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}

// Sends the current serviceStatus to the control manager; on failure the given text goes only to
// the debugger output.
void reportStatus(const char16_t* textOnFailure)
{
    if (SetServiceStatus(serviceStatusHandle, &serviceStatus) == FALSE)
        OutputDebugStringW(textOnFailure);
}

} // namespace

void ServiceCtrlHandler(DWORD control);
DWORD ServiceWorkerThread(LPVOID parameter);

void ServiceMain(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;

    // Every later status report needs this handle; without it nothing can be reported, so the
    // function returns.
    serviceStatusHandle = RegisterServiceCtrlHandlerW(serviceName, ServiceCtrlHandler);
    if (serviceStatusHandle == nullptr)
        return;

    serviceStatus = SERVICE_STATUS{};
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwControlsAccepted = 0;
    serviceStatus.dwCurrentState = SERVICE_START_PENDING;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwServiceSpecificExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    // Start pending, with no controls accepted until the stop event exists.
    reportStatus(u"Wia Fenna Daemon Start");

    // Manual reset and initially unset: once SetEvent runs, every later poll by the worker sees it
    // signalled.
    serviceStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (serviceStopEvent == nullptr) {
        serviceStatus.dwControlsAccepted = 0;
        serviceStatus.dwCurrentState = SERVICE_STOPPED;
        serviceStatus.dwWin32ExitCode = GetLastError();
        serviceStatus.dwCheckPoint = 1;
        reportStatus(u"Wia Fenna Daemon returned error");
        return;
    }

    // Stop is accepted only from here on, once there is an event for the handler to set.
    serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    serviceStatus.dwCurrentState = SERVICE_RUNNING;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    reportStatus(u"Wia Fenna Daemon returned error");

    // Blocks until the worker loop ends, which happens only after the stop event is set.
    HANDLE thread = CreateThread(nullptr, 0, ServiceWorkerThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);

    CloseHandle(serviceStopEvent);

    // Stopped is reported only after the worker has returned.
    serviceStatus.dwControlsAccepted = 0;
    serviceStatus.dwCurrentState = SERVICE_STOPPED;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwCheckPoint = 3;
    reportStatus(u"Wia Fenna Daemon returned error");
}

void ServiceCtrlHandler(DWORD control)
{
    // Ignores other controls, and any stop that arrives once the state has left SERVICE_RUNNING.
    if (control != SERVICE_CONTROL_STOP || serviceStatus.dwCurrentState != SERVICE_RUNNING)
        return;

    serviceStatus.dwControlsAccepted = 0;
    serviceStatus.dwCurrentState = SERVICE_STOP_PENDING;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwCheckPoint = 4;
    reportStatus(u"Wia Fenna Daemon Start");

    // The worker sees the event at its next poll, at most workerInterval later.
    SetEvent(serviceStopEvent);
}

DWORD ServiceWorkerThread(LPVOID parameter)
{
    (void)parameter;

    // The servers start on this worker thread in service mode; the watchdog is built after them
    // and lives as long as the loop.
    startWiaServer(QCoreApplication::instance());
    startConfigServer();
    // systemd restarts the service once a server no longer accepts.
    const Watchdog watchdog(allServersAccepting);

    // A zero timeout only tests the event; the wait between polls comes from Sleep.
    while (WaitForSingleObject(serviceStopEvent, 0) != WAIT_OBJECT_0) {
        qDebug() << "service work";
        Sleep(workerInterval);
    }
    return 0;
}

int main(int argc, char* argv[])
{
    // The result is only logged below, not checked.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::sane::registerDeviceManager();

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Sorvik");
    QCoreApplication::setApplicationName("SorvikLumerraService");

    using Nvx::Util::LogManager;
    // Each record carries its time, its type, and its source file and line.
    LogManager::setLogFormat("%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} "
                             "%{line:-6}] %{message}\n");
    LogManager::addConsoleAppender();
    LogManager::addRollingFileAppender();

    // Thrift's own messages go through the log, paced, not straight to stderr.
    installThriftOutput();

    qDebug() << "Save Log to:" << LogManager::logFilePath();
    qDebug() << "Init COINIT_MULTITHREADED COM Interface " << SUCCEEDED(hr)
             << hexCode(hr);

    QCommandLineParser parser;
    parser.setApplicationDescription("Sorvik Lumerra Service");
    parser.addHelpOption();
    parser.addVersionOption();
    // Defaults to "service"; only the value "debug" runs in the foreground, and any other value
    // goes to the dispatcher.
    QCommandLineOption modeOption(QStringList() << "m"
                                                << "mode",
                                  QCoreApplication::translate("main", "enable debug/service mode"),
                                  QCoreApplication::translate("main", "daemon mode"), "service");
    parser.addOption(modeOption);
    parser.process(app);

    // Foreground: the servers run until the event loop ends, and endProcess then skips teardown.
    if (parser.value(modeOption) == "debug") {
        startWiaServer(&app);
        startConfigServer();
        endProcess(app.exec());
    }

    qDebug() << "start daemon service";
    // The table ends with a null entry; the dispatcher call blocks until the service has stopped.
    const SERVICE_TABLE_ENTRYW serviceTable[] = {{serviceName, ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(serviceTable))
        endProcess(0);
    // Reached when the dispatcher call fails, as when the process was not started as a service;
    // its error code becomes the exit status.
    return static_cast<int>(GetLastError());
}
