// What a worker pays to give the next caller the device's defaults: setting
// back what a scan changed (colour at 300 dpi) against closing and opening
// the device again, both against SANE's test backend in this process. A real
// scanner's open costs far more than the test backend's (USB set-up,
// firmware, calibration); the set-back costs what its option calls cost.
//
// Usage: option_restore_bench [benchmark options]; SANE_CONFIG_DIR is set to
// the repository's sane.d unless given.

#include "worker/OptionAccess.h"
#include "worker/OptionDefaults.h"

#include <benchmark/benchmark.h>

#include <sane/sane.h>

#include <cstdlib>

namespace worker = platform::sane::worker;

namespace {

// What a scan leaves behind.
void scanSettings(SANE_Handle handle)
{
    worker::writeStringOption(handle, "mode", "Color");
    worker::writeNumericOption(handle, "resolution", 300, nullptr);
}

// test:0, opened; null (the benchmark skipped) when it cannot be.
SANE_Handle openTestDevice(benchmark::State& state)
{
    SANE_Handle handle = nullptr;
    if (sane_open("test:0", &handle) != SANE_STATUS_GOOD) {
        state.SkipWithError("sane_open failed");
        return nullptr;
    }
    return handle;
}

void BM_SetBack(benchmark::State& state)
{
    SANE_Handle handle = openTestDevice(state);
    if (!handle)
        return;
    worker::OptionDefaults defaults;
    defaults.remember(handle);
    for (auto _ : state) {
        state.PauseTiming();
        scanSettings(handle);
        state.ResumeTiming();
        defaults.restore(handle);
    }
    sane_close(handle);
}
BENCHMARK(BM_SetBack);

void BM_SetBackUnchanged(benchmark::State& state)
{
    SANE_Handle handle = openTestDevice(state);
    if (!handle)
        return;
    worker::OptionDefaults defaults;
    defaults.remember(handle);
    for (auto _ : state)
        defaults.restore(handle);
    sane_close(handle);
}
BENCHMARK(BM_SetBackUnchanged);

void BM_Reopen(benchmark::State& state)
{
    SANE_Handle handle = openTestDevice(state);
    if (!handle)
        return;
    worker::OptionDefaults defaults;
    for (auto _ : state) {
        state.PauseTiming();
        scanSettings(handle);
        state.ResumeTiming();
        sane_close(handle);
        sane_open("test:0", &handle);
        // A reopened device is remembered anew, as the worker would.
        defaults.remember(handle);
    }
    sane_close(handle);
}
BENCHMARK(BM_Reopen);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("SANE_CONFIG_DIR", SANE_CONFIG, 0);
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sane_exit();
    return 0;
}
