#pragma once
// Runs the sorvik-client executable as a user would, its output through
// files, and a scratch directory for what it writes.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct ClientRun {
    int exitCode = -1; // 128 + the signal when one ended it
    std::string out;
    std::string err;
    long peakKiB = 0; // its largest resident size
};

std::string readFile(const std::filesystem::path& path);

// A new directory, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The names in it.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

struct ClientOptions {
    std::string input;                    // its standard input
    std::vector<std::string> environment; // "NAME=value", beside this process's
    // Runs it, when this process is root, without the power to write where
    // permissions do not let it.
    bool withoutOverride = false;
};

// sorvik-client with arguments, started at once. Its environment is this
// process's without SORVIK_AUTH, plus options.environment. Killed and
// reaped if still running when destroyed.
class ClientProcess {
public:
    explicit ClientProcess(const std::vector<std::string>& arguments,
                           const ClientOptions& options = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for it to end.
    ClientRun wait();

private:
    TempDir files_;
    pid_t pid_ = -1;
};

ClientRun runClient(const std::vector<std::string>& arguments, const std::string& input = {},
                    const std::vector<std::string>& environment = {});
