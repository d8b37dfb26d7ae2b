/*
 * Runs the client executable as a child process for tests, feeding its standard input from a file
 * and catching its standard output and error in files, all in a TempDir removed with the
 * ClientProcess. The constructor builds argv and envp before fork, so the child only opens files,
 * dup2s, may drop a capability and execs. wait reaps the child once, records its exit code and
 * peak memory and reads back the output files. runClient joins the two for a single run.
 */
#include "ClientProcess.h"

#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

// Binary mode returns the bytes unchanged; a missing file reads as an empty string.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir()
{
    // mkdtemp rewrites the X's through data(), so pattern then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "sorvik-client-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code error;
    // Owner permissions are added first so remove_all can enter directories a test made
    // unreadable; error codes keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    return names;
}

ClientProcess::ClientProcess(const std::vector<std::string>& arguments,
                             const ClientOptions& options)
{
    const std::string inPath = (files_.path() / "in").string();
    const std::string outPath = (files_.path() / "out").string();
    const std::string errPath = (files_.path() / "err").string();
    std::ofstream(inPath, std::ios::binary) << options.input;

    // argv and envp point into arguments and options, which stay alive until the child has called
    // execve.
    std::vector<char*> argv{const_cast<char*>(SORVIK_CLIENT_PATH)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An inherited SORVIK_AUTH is dropped, so only options.environment can set it; those entries
    // are appended after the inherited ones.
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("SORVIK_AUTH=", 0) != 0)
            envp.push_back(*entry);
    for (const auto& entry : options.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Only root needs the drop, as only root gets past permission checks through CAP_DAC_OVERRIDE.
    const bool dropOverride = options.withoutOverride && ::geteuid() == 0;

    // Only async-signal-safe calls in the child: the test has threads.
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A failure to set up the files exits with 126, told apart from 127 for a failed exec.
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        // Root passes permission checks through CAP_DAC_OVERRIDE alone;
        // gone from the bounding set, it is not given back at exec.
        if (dropOverride && ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0)
            ::_exit(126);
        ::execve(SORVIK_CLIENT_PATH, argv.data(), envp.data());
        ::_exit(127);
    }
}

// pid_ is -1 after wait, so a child already reaped is not signalled.
ClientProcess::~ClientProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// wait4 also gives resource use; on Linux ru_maxrss is in kilobytes. A death by signal gives 128
// plus its number.
ClientRun ClientProcess::wait()
{
    ClientRun run;
    int status = 0;
    rusage usage{};
    if (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) == pid_) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKiB = usage.ru_maxrss;
    }
    // Cleared whatever the outcome, so the destructor does not kill or wait again.
    pid_ = -1;
    run.out = readFile(files_.path() / "out");
    run.err = readFile(files_.path() / "err");
    return run;
}

// The temporary ClientProcess lives until wait returns, so its files are read before the directory
// is removed.
ClientRun runClient(const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::string>& environment)
{
    ClientOptions options;
    options.input = input;
    options.environment = environment;
    return ClientProcess(arguments, options).wait();
}
