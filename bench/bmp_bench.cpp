// BmpWriter into a real file: an image of known height, whose rows go
// straight to their place, against the same image of unknown height, whose
// rows are written as they come and turned bottom-up in place at the end.
// The file (about 1 GiB) lands in $TMPDIR, or /tmp.
#include "sane/BmpWriter.h"
#include "shell/Shell.h"

#include "com/ComPtr.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using platform::sane::BmpWriter;

constexpr std::uint32_t kWidth = 10000; // colour: 30,000 bytes a row
constexpr std::uint32_t kHeight = 35000;

std::string path()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bmp_bench.bmp";
}

void writeImage(benchmark::State& state, bool knownHeight)
{
    const std::string file = path();
    const std::u16string wide(file.begin(), file.end());
    for (auto _ : state) {
        ComPtr<IStream> stream;
        if (FAILED(SHCreateStreamOnFileW(reinterpret_cast<LPCWSTR>(wide.c_str()),
                                         STGM_CREATE | STGM_READWRITE, stream.put()))) {
            state.SkipWithError("no file");
            return;
        }
        BmpWriter writer(stream.get(), kWidth, 24, 0);
        if (FAILED(knownHeight ? writer.beginStreaming(kHeight) : writer.beginGrowing())) {
            state.SkipWithError("no start");
            return;
        }
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            std::uint8_t* row = writer.row(y);
            for (std::size_t i = 0; i < writer.stride(); ++i)
                row[i] = static_cast<std::uint8_t>(i + y);
        }
        if (FAILED(writer.finish()))
            state.SkipWithError("no finish");
        state.SetBytesProcessed(state.bytes_processed() +
                                static_cast<std::int64_t>(writer.bytesWritten()));
    }
    ::unlink(file.c_str());
}

void KnownHeight(benchmark::State& state)
{
    writeImage(state, true);
}

void UnknownHeight(benchmark::State& state)
{
    writeImage(state, false);
}

BENCHMARK(KnownHeight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(UnknownHeight)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
