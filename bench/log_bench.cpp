// Records per second through the system's two appenders (console and rolling file, with
// main's record format) against the same lines written with fprintf and fflush.
// Standard error is sent to /dev/null while the benchmarks run; results go to stdout, ending
// with the logger's rate as a share of the bare loop's (goal: at least 0.8): from the medians
// of the benchmarks (unless told otherwise each runs 9 times, interleaved), and from short
// rounds of both taking turns, which a busy machine disturbs less.

#include "ConsoleAppender.h"
#include "Logger.h"
#include "RollingFileAppender.h"

#include <QDebug>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
void writeBareLine(FILE* file, int n)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d, %H:%M:%S", &local);
    const int ms = int(now.tv_nsec / 1000000);
    const int line = __LINE__;
    std::fprintf(stderr, "%s.%03d [Debug] [%-20s %-6d] ListDevice found device %d with status 0\n",
                 stamp, ms, "log_bench.cpp", line, n);
    std::fflush(stderr);
    std::fprintf(file, "%s.%03d [Debug] [%-20s %-6d] ListDevice found device %d with status 0\n",
                 stamp, ms, "log_bench.cpp", line, n);
    std::fflush(file);
}

FILE* openBareFile()
{
    return std::fopen(workDir->filePath(QStringLiteral("baseline.log")).toLocal8Bit().constData(),
                      "a");
}

void BM_FprintfAndFflush(benchmark::State& state)
{
    FILE* file = openBareFile();
    int n = 0;
    for (auto _ : state)
        writeBareLine(file, n++);
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfAndFflush)->UseRealTime();

// Prints as usual and keeps each benchmark's median (or only) real time per record.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration)
                m_times[run.run_name.function_name +
                        (run.run_name.threads.empty() ? "" : "/threads")] =
                    run.GetAdjustedRealTime();
        }
    }

    void printRatio() const
    {
        const auto logger = m_times.find("BM_LoggerConsoleAndRollingFile");
        const auto bare = m_times.find("BM_FprintfAndFflush");
        if (logger == m_times.end() || bare == m_times.end() || logger->second <= 0)
            return;
        std::printf("logger / bare fprintf+fflush, records per second: %.2f "
                    "(%.0f ns against %.0f ns per record)\n",
                    bare->second / logger->second, logger->second, bare->second);
    }

private:
    std::map<std::string, double> m_times;
};

// The ratio again from short rounds that take turns (a few milliseconds of logger records,
// then as many bare lines), so a change in the machine's load hits both sides of a round.
void printPairedRatio()
{
    using Clock = std::chrono::steady_clock;
    constexpr int rounds = 101;
    constexpr int recordsPerRound = 2000;
    setUpLogger();
    FILE* file = openBareFile();
    std::vector<double> ratios;
    int n = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < recordsPerRound; ++i, ++n)
            qDebug() << "ListDevice found device" << n << "with status" << 0;
        const auto middle = Clock::now();
        for (int i = 0; i < recordsPerRound; ++i, ++n)
            writeBareLine(file, n);
        const auto end = Clock::now();
        ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                         std::chrono::duration<double>(middle - start).count());
    }
    std::fclose(file);
    std::sort(ratios.begin(), ratios.end());
    std::printf("logger / bare, %d alternating rounds of %d records: median %.2f "
                "(quartiles %.2f to %.2f)\n",
                rounds, recordsPerRound, ratios[rounds / 2], ratios[rounds / 4],
                ratios[rounds * 3 / 4]);
}

bool hasFlag(int argc, char** argv, const char* prefix)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Medians of interleaved repetitions: the machine may be busy with other work.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions);
        args.push_back(interleave);
        args.push_back(aggregatesOnly);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    argc = count;
    argv = args.data();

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

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    printPairedRatio();

    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    reporter.printRatio();
    destroyGlobalLogger();
    workDir.reset();
    benchmark::Shutdown();
    return 0;
}
