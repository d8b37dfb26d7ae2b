/*
 * Runs test code in a forked child with its standard output and error sent to temporary files, or
 * here with only descriptor 2 redirected, and reads those files back. TempFile makes each file
 * with mkstemp and removes it when it goes out of scope.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace Nvx::Util::Test {

namespace {

struct TempFile {
    std::string path;
    int fd = -1;

    TempFile()
    {
        char name[] = "/tmp/nvxlog-test-XXXXXX";
        fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        path = name;
    }
    ~TempFile()
    {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
    }
};

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildResult runInChild(const std::function<int()>& body)
{
    TempFile out;
    TempFile err;
    // Flushed before fork so that buffered output is not written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out.fd, 1);
        dup2(err.fd, 2);
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit ends the child without unwinding, so only the parent's TempFile destructors close
        // and unlink the files.
        _exit(code);
    }

    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult result;
    result.exited = WIFEXITED(status);
    if (result.exited)
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.terminatingSignal = WTERMSIG(status);
    result.output = readFile(out.path);
    result.errorOutput = readFile(err.path);
    return result;
}

std::string captureStderr(const std::function<void()>& body)
{
    TempFile err;
    std::fflush(stderr);
    // A duplicate of the real descriptor 2, so stderr can be put back after body.
    const int saved = dup(2);
    dup2(err.fd, 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return readFile(err.path);
}

} // namespace Nvx::Util::Test
