// Records per second through the system's two appenders (console and rolling file, with
// main's record format) against the same lines written with fprintf and fflush.
// Standard error is sent to /dev/null while the benchmarks run; results go to stdout.

#include "ConsoleAppender.h"
#include "Logger.h"
#include "RollingFileAppender.h"

#include <QDebug>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace Nvx::Util;

const QString mainFormat = QStringLiteral(
    "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} %{line:-6}] %{message}\n");

std::unique_ptr<QTemporaryDir> workDir;

void setUpLogger()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    auto console = std::make_unique<ConsoleAppender>();
    console->setFormat(mainFormat);
    Logger::instance()->registerAppender(console.release());
    auto file =
        std::make_unique<RollingFileAppender>(workDir->filePath(QStringLiteral("bench.log")));
    file->setFormat(mainFormat);
    file->setMaxFileCount(5);
    file->setRollOverPeriod(RollOverPeriod::EveryDay);
    Logger::instance()->registerAppender(file.release());
}

void BM_LoggerConsoleAndRollingFile(benchmark::State& state)
{
    setUpLogger();
    int n = 0;
    for (auto _ : state)
        qDebug() << "ListDevice found device" << n++ << "with status" << 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerConsoleAndRollingFile)->UseRealTime();

void BM_LoggerFromFourThreads(benchmark::State& state)
{
    setUpLogger();
    int n = 0;
    for (auto _ : state)
        qDebug() << "ListDevice found device" << n++ << "with status" << 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerFromFourThreads)->Threads(4)->UseRealTime();

// The same line, built with the C library and written to both places with a flush each.
void BM_FprintfAndFflush(benchmark::State& state)
{
    FILE* file = std::fopen(
        workDir->filePath(QStringLiteral("baseline.log")).toLocal8Bit().constData(), "a");
    int n = 0;
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d, %H:%M:%S", &local);
        const int ms = int(now.tv_nsec / 1000000);
        const int line = __LINE__;
        std::fprintf(stderr,
                     "%s.%03d [Debug] [%-20s %-6d] ListDevice found device %d with status 0\n",
                     stamp, ms, "log_bench.cpp", line, n);
        std::fflush(stderr);
        std::fprintf(file,
                     "%s.%03d [Debug] [%-20s %-6d] ListDevice found device %d with status 0\n",
                     stamp, ms, "log_bench.cpp", line, n);
        std::fflush(file);
        ++n;
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfAndFflush)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    workDir = std::make_unique<QTemporaryDir>();
    if (!workDir->isValid())
        return 1;

    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    close(devNull);

    benchmark::RunSpecifiedBenchmarks();

    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    destroyGlobalLogger();
    workDir.reset();
    benchmark::Shutdown();
    return 0;
}
