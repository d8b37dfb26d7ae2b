/*
 * Runs the service executable as a forked child whose environment is rebuilt from this process's
 * own, with HOME, the XDG paths and TMPDIR pointed into a PrivateHome and its standard output and
 * error redirected into files under that home. The exit status is collected lazily: waitForExit
 * polls waitpid and caches the first status it reaps in m_status, and running, signal and the
 * destructor all go through it, so the child is reaped at most once and a pid already reaped is
 * not signalled. Output is read back by reopening the files, so it can be polled while the child
 * still runs.
 */
#include "ServiceProcess.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace startuptest {

namespace {

// A file that cannot be opened reads as an empty string, the same as one the child has not written
// to yet.
QString readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

PrivateHome::PrivateHome()
{
    // mkdtemp replaces the X's in place, so the pattern must be a writable array; on success the
    // returned pointer is that array.
    char pattern[] = "/tmp/startup-test-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir)
        throw std::runtime_error("cannot create a private directory");
    m_path = dir;
    // The subdirectories are owner-only, like the top directory mkdtemp makes.
    for (const std::string& sub : {configHome(), cacheHome(), tmpDir()})
        ::mkdir(sub.c_str(), 0700);
}

PrivateHome::~PrivateHome()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ServiceProcess::ServiceProcess(const PrivateHome& home, const QStringList& arguments,
                               const std::map<std::string, std::string>& extraEnvironment)
    : m_outPath(home.path() + "/stdout.txt"), m_errPath(home.path() + "/stderr.txt")
{
    // A map lets later assignments replace inherited values, and the final environment comes out
    // sorted by name.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splitting at the first '=' keeps any '=' inside a value; entries without one are
        // dropped.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Inherited values are dropped here; extraEnvironment is applied after, so a test that wants
    // either passes it explicitly.
    variables.erase("NOTIFY_SOCKET");
    variables.erase("QT_MESSAGE_PATTERN");
    variables["HOME"] = home.path();
    variables["XDG_CONFIG_HOME"] = home.configHome();
    variables["XDG_CACHE_HOME"] = home.cacheHome();
    variables["TMPDIR"] = home.tmpDir();
    variables["SANE_CONFIG_DIR"] = SANE_CONFIG_SOURCE;
    for (const auto& [name, value] : extraEnvironment)
        variables[name] = value;

    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    // envp points into the strings of environment, which must not change size or be destroyed
    // before execve.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // argv[0] is the executable path, and execve is given the same string as the file to run.
    std::vector<std::string> argumentTexts{SERVICE_EXECUTABLE};
    for (const QString& argument : arguments)
        argumentTexts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // O_CLOEXEC closes these originals at exec; the copies dup2 makes on 1 and 2 do not carry the
    // flag and stay open in the service.
    const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot create the output files");

    // In the child, a failed execve ends it with 127, which waitForExit then reports as exit
    // status 127.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    // Checked after the closes so the descriptors are released on fork failure too.
    if (m_pid < 0)
        throw std::runtime_error("cannot start the service");
}

// SIGKILL then a wait reaps the child, so no zombie outlives the object.
ServiceProcess::~ServiceProcess()
{
    if (running()) {
        ::kill(m_pid, SIGKILL);
        waitForExit(10000);
    }
}

// A timeout of 0 makes one non-blocking check, since the deadline has already passed. Exit code 3
// gives 3; death by SIGTERM (15) gives 143. A waitpid error ends the loop with no status.
std::optional<int> ServiceProcess::waitForExit(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_status) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

// Has the side effect of reaping the child when it has ended.
bool ServiceProcess::running()
{
    return m_pid > 0 && !waitForExit(0);
}

void ServiceProcess::signal(int signalNumber)
{
    if (running())
        ::kill(m_pid, signalNumber);
}

QString ServiceProcess::standardOutput() const
{
    return readFile(m_outPath);
}

QString ServiceProcess::standardError() const
{
    return readFile(m_errPath);
}

// Empty lines are skipped, so a trailing newline adds no line.
QStringList ServiceProcess::errorLines() const
{
    return standardError().split('\n', Qt::SkipEmptyParts);
}

// Rereads the whole file every 20 ms; the check comes before the deadline test, so a timeout of 0
// still looks once.
bool ServiceProcess::waitForError(const QString& text, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (standardError().contains(text))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace startuptest
