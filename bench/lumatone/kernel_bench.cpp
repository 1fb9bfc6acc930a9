// The tone row kernels on one thread over 4096 x 4096 pictures, in place,
// plain and masked, beside memcpy of the same bytes between two existing
// buffers, measured in the same run; and the memory floor of each form: a
// pass that reads and rewrites the picture in place (Streams/mask:0) and one
// that also reads the mask (Streams/mask:3 or 4), with no computation. The instruction set level
// can be lowered with --level=N (0 SSE2, 1 SSSE3, 2 AVX2, 3 AVX-512) to compare paths. Reproduce:
// taskset -c 1 build/linux/bin/lumatone_kernel_bench
//   --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pictures/cpu_levels.h"
#include "lumatone/tone_kernels.h"

namespace lumatone::tone {
namespace {

constexpr int32_t kSide = 4096;

// Buffers on 2 MiB boundaries, asked for huge pages, so that every buffer of
// the run (the memcpy baseline's too) is mapped alike: otherwise which ones
// the kernel backs with huge pages varies from run to run and moves the
// figures by a third.
struct Buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  explicit Buffer(size_t n) : size(n) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
    data = static_cast<uint8_t*>(std::aligned_alloc(kHuge, rounded));
    if (data == nullptr) std::abort();
#if defined(MADV_HUGEPAGE)
    madvise(data, rounded, MADV_HUGEPAGE);
#endif
    std::memset(data, 1, n);
  }
  ~Buffer() {
    std::free(data);
  }
};

struct Picture {
  int32_t bpp;
  Buffer bytes;
  Picture(int32_t b, uint32_t seed) : bpp(b), bytes(size_t{kSide} * kSide * b) {
    std::mt19937 random(seed);
    for (size_t i = 0; i + 4 <= bytes.size; i += 4) {
      const uint32_t word = random();
      std::memcpy(bytes.data + i, &word, 4);
    }
  }
  uint8_t* RowAt(int32_t r) { return bytes.data + size_t(r) * kSide * bpp; }
};

Picture& SourceOf(int32_t bpp) {
  static Picture three(3, 1), four(4, 1);
  return bpp == 3 ? three : four;
}
Picture& MaskOf(int32_t bpp) {
  static Picture three(3, 2), four(4, 2);
  return bpp == 3 ? three : four;
}

void Memcpy(benchmark::State& state) {
  const int32_t bpp = int32_t(state.range(0));
  Picture& from = SourceOf(bpp);
  static Buffer to(size_t{kSide} * kSide * 4);
  for (auto _ : state) {
    std::memcpy(to.data, from.bytes.data, from.bytes.size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.bytes.size));
}

// In place, row by row: every 16-byte word of the source becomes itself xor
// the next word of the mask row (masked) or xor all ones, so the pass moves
// the kernels' bytes and computes nothing.
void Streams(benchmark::State& state) {
  const int32_t bpp = int32_t(state.range(0));
  const int32_t maskBpp = int32_t(state.range(1));
  Picture& p = SourceOf(bpp);
  Picture& m = MaskOf(maskBpp == 0 ? 3 : maskBpp);
  const int32_t bytes = kSide * bpp, maskBytes = kSide * maskBpp;
  for (auto _ : state) {
    for (int32_t r = 0; r < kSide; ++r) {
      uint8_t* row = p.RowAt(r);
      const uint8_t* mask = m.RowAt(r);
      if (maskBpp == 0) {
        const __m128i ones = _mm_set1_epi8(-1);
        for (int32_t k = 0; k < bytes; k += 16) {
          auto* at = reinterpret_cast<__m128i*>(row + k);
          _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), ones));
        }
        continue;
      }
      // Equal steps through both rows: 16 * maskBytes / bytes mask bytes per word.
      const int32_t step = 16 * maskBytes / bytes;
      for (int32_t k = 0, j = 0; k < bytes; k += 16, j += step) {
        auto* at = reinterpret_cast<__m128i*>(row + k);
        const auto* from = reinterpret_cast<const __m128i*>(mask + (j + 16 <= maskBytes ? j : 0));
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), _mm_loadu_si128(from)));
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size));
}

using Kernel = std::function<void(const Row&)>;

struct Kernels {
  GreyWeights ntsc, itu;
  GreySums average, weighted;
  SepiaTables sepia;
  uint8_t contrast[256];
  Kernels() {
    BuildGreyWeights(ntsc, 0.299, 0.587, 0.114);
    BuildGreyWeights(itu, 0.2125, 0.7154, 0.0721);
    BuildGreyAverage(average);
    BuildGreyWeightedAverage(weighted);
    BuildSepiaTables(sepia, 30);
    BuildContrastTable(contrast, 1.35 * 1.35);
  }
};
Kernels& TheKernels() {
  static Kernels k;
  return k;
}

// Runs kernel over every row in place; masked rows read a mask of maskBpp.
void RunRows(benchmark::State& state, Kernel kernel, bool masked) {
  const int32_t bpp = int32_t(state.range(0));
  const int32_t maskBpp = int32_t(state.range(1));
  Picture& p = SourceOf(bpp);
  Picture& m = MaskOf(maskBpp);
  for (auto _ : state) {
    for (int32_t r = 0; r < kSide; ++r) {
      uint8_t* row = p.RowAt(r);
      kernel({row, row, masked ? m.RowAt(r) : nullptr, kSide, bpp, maskBpp});
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size));
}

int Register() {
  Kernels& k = TheKernels();
  const Tables3 contrast{k.contrast, k.contrast, k.contrast};
  const AddValues add{40, 40, 40};
  struct Entry {
    const char* name;
    Kernel plain, masked;
  };
  const Entry entries[] = {
      {"Brightness", [=](const Row& r) { AddRow(r, add); },
       [=](const Row& r) { AddMaskedRow(r, add); }},
      {"Invert", InvertRow, InvertMaskedRow},
      {"Contrast", [=](const Row& r) { LookupRow(r, contrast, false); },
       [=](const Row& r) { LookupMaskedRow(r, contrast, false); }},
      {"GreyNtsc", [&k](const Row& r) { GreyWeightsRow(r, k.ntsc); },
       [&k](const Row& r) { GreyWeightsMaskedRow(r, k.ntsc); }},
      {"GreyItu", [&k](const Row& r) { GreyWeightsRow(r, k.itu); },
       [&k](const Row& r) { GreyWeightsMaskedRow(r, k.itu); }},
      {"GreyAverage", [&k](const Row& r) { GreySumsRow(r, k.average); },
       [&k](const Row& r) { GreySumsMaskedRow(r, k.average); }},
      {"GreyWeighted", [&k](const Row& r) { GreySumsRow(r, k.weighted); },
       [&k](const Row& r) { GreySumsMaskedRow(r, k.weighted); }},
      {"Sepia", [&k](const Row& r) { SepiaRow(r, k.sepia); },
       [&k](const Row& r) { SepiaMaskedRow(r, k.sepia); }},
  };
  for (int32_t bpp : {3, 4})
    benchmark::RegisterBenchmark("Memcpy", Memcpy)
        ->ArgNames({"bpp", "mask"})
        ->Args({bpp, 0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  auto* streams = benchmark::RegisterBenchmark("Streams", Streams);
  streams->ArgNames({"bpp", "mask"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int32_t bpp : {3, 4})
    for (int32_t maskBpp : {0, 3, 4}) streams->Args({bpp, maskBpp});
  for (const Entry& e : entries) {
    for (bool masked : {false, true}) {
      const std::string name = std::string(e.name) + (masked ? "/masked" : "/plain");
      Kernel kernel = masked ? e.masked : e.plain;
      auto* b = benchmark::RegisterBenchmark(
          name.c_str(), [kernel, masked](benchmark::State& s) { RunRows(s, kernel, masked); });
      b->ArgNames({"bpp", "mask"})->Unit(benchmark::kMillisecond)->UseRealTime();
      for (int32_t bpp : {3, 4}) {
        if (!masked)
          b->Args({bpp, 0});
        else
          for (int32_t maskBpp : {3, 4}) b->Args({bpp, maskBpp});
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace lumatone::tone

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--level=", 8) == 0)
      pictures::LimitCpuLevel(static_cast<pictures::CpuLevel>(std::atoi(argv[i] + 8)));
  }
  lumatone::tone::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
