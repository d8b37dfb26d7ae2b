#pragma once
// The service executable run as a child process with a private home: its own
// HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR under a temporary directory,
// SANE's test backend, and its standard output and error kept in files.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace startuptest {

// A temporary directory laid out as a user's home; removed with the object.
class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return m_path; }
    std::string configHome() const { return m_path + "/config"; }
    std::string cacheHome() const { return m_path + "/cache"; }
    std::string tmpDir() const { return m_path + "/tmp"; }

private:
    std::string m_path;
};

class ServiceProcess {
public:
    // Starts the service with arguments; extraEnvironment adds or replaces
    // variables. NOTIFY_SOCKET is removed unless given here.
    ServiceProcess(const PrivateHome& home, const QStringList& arguments,
                   const std::map<std::string, std::string>& extraEnvironment = {});
    // Kills the service if it still runs.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once it has ended within timeoutMs; nothing when it
    // still runs. A death by signal gives 128 + the signal number.
    std::optional<int> waitForExit(int timeoutMs);
    bool running();
    void signal(int signalNumber);

    QString standardOutput() const;
    QString standardError() const;
    QStringList errorLines() const;

    // Waits until the standard error holds text; false after timeoutMs.
    bool waitForError(const QString& text, int timeoutMs) const;

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace startuptest
