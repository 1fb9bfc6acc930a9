// Row kernels on 32-bit rows 4096 pixels wide. References in the same run:
// memcpy of one row, and a loop that reads two rows and writes a third (the least
// any blend must do). Two sizes: a band of 16 rows that stays in cache (the
// kernels' own speed) and a 4096 x 4096 picture (memory bound). Rows start on
// cache lines, as our host's and OpenCV's pictures do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/line_aligned.h"
#include "lumatone/blend/blend_placement.h"
#include "lumatone/blend/blend_rows.h"
#include "lumatone/blend/blend_table.h"
#include "pictures/cpu_levels.h"

namespace lumatone {
namespace {

constexpr int32_t kWidth = 4096;
constexpr int32_t kRowBytes = kWidth * 4;

struct Pictures {
  int32_t rows;
  bench::Bytes source, fill, mask, destination;

  explicit Pictures(int32_t height)
      : rows(height),
        source(size_t(kRowBytes) * height),
        fill(source.size()),
        mask(source.size()),
        destination(source.size()) {
    std::mt19937 random(1);
    for (auto* buffer : {&source, &fill, &mask}) {
      for (uint8_t& byte : *buffer) byte = uint8_t(random());
    }
  }
};

Pictures& PicturesOf(int32_t rows) {
  static Pictures band(16), picture(kWidth);
  return rows == 16 ? band : picture;
}

void SetThroughput(benchmark::State& state, int32_t rows) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * rows);
  state.counters["rows"] = rows;
}

void Memcpy(benchmark::State& state) {
  Pictures& p = PicturesOf(int32_t(state.range(0)));
  for (auto _ : state) {
    std::memcpy(p.destination.data(), p.source.data(), p.source.size());
    benchmark::ClobberMemory();
  }
  SetThroughput(state, p.rows);
}

void TwoInOneOut(benchmark::State& state) {
  Pictures& p = PicturesOf(int32_t(state.range(0)));
  for (auto _ : state) {
    const uint8_t* __restrict s = p.source.data();
    const uint8_t* __restrict f = p.fill.data();
    uint8_t* __restrict d = p.destination.data();
    const size_t count = p.source.size();
    for (size_t k = 0; k < count; ++k) d[k] = uint8_t((s[k] + f[k]) >> 1);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, p.rows);
}

// Arguments: rows, mode, opacity in hundredths, masked.
void Blend(benchmark::State& state) {
  Pictures& p = PicturesOf(int32_t(state.range(0)));
  const int32_t mode = int32_t(state.range(1));
  const BlendWeights weights = WeighOpacity(double(state.range(2)) / 100.0);
  const bool masked = state.range(3) != 0;
  NoteBlendModeSet(mode);
  const BlendWorkers workers = ChooseBlendWorkers(mode, weights.opacity);
  BlendRows job{};
  job.sourcePixels = p.source.data();
  job.destinationPixels = p.destination.data();
  job.sourceRowBytes = job.destinationRowBytes = job.fillRowBytes = job.maskRowBytes = kRowBytes;
  job.bytesPerPixel = job.fillBytesPerPixel = job.maskBytesPerPixel = 4;
  job.fillPixels = p.fill.data();
  job.maskPixels = p.mask.data();
  job.xEnd = kWidth;
  job.yEnd = p.rows;
  job.sourceWeight = weights.sourceWeight;
  job.fillWeight = weights.fillWeight;
  job.blend = workers.span;
  const BlendRowKernel kernel = masked ? workers.masked : workers.plain;
  for (auto _ : state) {
    for (int32_t row = 0; row < p.rows; ++row) kernel(job, kWidth, row);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, p.rows);
}

void BlendArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "mode", "opacity", "masked"});
  for (int64_t rows : {16, kWidth}) {
    for (int64_t mode = 0; mode <= 23; ++mode) {
      for (int64_t masked : {0, 1}) {
        b->Args({rows, mode, 100, masked});
        b->Args({rows, mode, 50, masked});
      }
    }
  }
}

BENCHMARK(Memcpy)->ArgName("rows")->Arg(16)->Arg(kWidth);
BENCHMARK(TwoInOneOut)->ArgName("rows")->Arg(16)->Arg(kWidth);
BENCHMARK(Blend)->Apply(BlendArguments);

}  // namespace
}  // namespace lumatone

// --level=N caps the instruction set level (pictures::CpuLevel) before the
// first kernel runs, to compare the levels' kernels.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--level=", 8) == 0)
      pictures::LimitCpuLevel(static_cast<pictures::CpuLevel>(std::atoi(argv[i] + 8)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
