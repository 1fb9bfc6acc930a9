// The scale effect's workers on a 4096 x 4096 32-bit picture (and halving a
// 24-bit one), run by the
// engine's RunRows with MultiprocessingHint 1 and 2 exactly as ScaleEffect runs
// them (two passes for a reduction), beside memcpy of the source's bytes and of
// the double-size destination's bytes in the same run. Pictures are made once;
// the host's picture creation is not timed.
//
// Then the whole method through our host with lumatone and lumascale loaded
// (the result picture's creation included), beside OpenCV's cv::resize of the
// same picture on one thread (INTER_AREA for reductions, INTER_LINEAR for
// enlargement) into a new picture, when OpenCV is installed; and single calls
// halving 256 x 256 and 1024 x 1024 pictures, into memory used before and into
// fresh memory, beside cv::resize in both forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/line_aligned.h"
#include "bench/own_time.h"
#include "host/calls.h"
#include "host/host.h"
#include "host/pictures.h"
#include "host/reused_blocks.h"
#include "lumascale/scale_job.h"
#include "pictures/engine.h"

#ifdef LUMASCALE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace lumascale {
namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kAutoThreads = 4;

struct Buffer {
  int32_t width = 0, height = 0, bytesPerPixel = 4;
  bench::Bytes bytes;

  Buffer(int32_t w, int32_t h, int32_t bpp = 4)
      : width(w), height(h), bytesPerPixel(bpp), bytes(size_t(w) * h * bpp, 0xFF) {}
  int32_t RowBytes() const { return width * bytesPerPixel; }
};

// The random source picture, of 4 or 3 bytes per pixel.
const Buffer& Source(int32_t bpp = 4) {
  const auto make = [](int32_t b) {
    Buffer made(kSide, kSide, b);
    std::mt19937 random(1);
    for (uint8_t& byte : made.bytes) byte = uint8_t(random());
    return made;
  };
  if (bpp == 3) {
    static const Buffer source = make(3);
    return source;
  }
  static const Buffer source = make(4);
  return source;
}

// Buffers by size, kept between benchmarks so that no run pays for page faults.
Buffer& Scratch(int32_t w, int32_t h, int32_t bpp = 4) {
  static std::vector<Buffer*> buffers;
  for (Buffer* b : buffers)
    if (b->width == w && b->height == h && b->bytesPerPixel == bpp) return *b;
  buffers.push_back(new Buffer(w, h, bpp));
  return *buffers.back();
}

enum Pass { kHorizontal, kVertical };

// One stretch as ScaleEffect runs it: the bilinear worker for a growing
// direction, else the area average of that direction.
void Stretch(const Buffer& src, Buffer& dst, Pass pass, int32_t hint) {
  ScaleJob job{};
  job.head.hint = hint;
  job.sourcePixels = src.bytes.data();
  job.destPixels = dst.bytes.data();
  job.sourceWidth = src.width;
  job.sourceHeight = src.height;
  job.sourceRowBytes = src.RowBytes();
  job.destRowBytes = dst.RowBytes();
  job.bytesPerPixel = src.bytesPerPixel;
  job.xStep = double(src.width) / dst.width;
  job.yStep = double(src.height) / dst.height;
  job.destWidth = dst.width;
  job.destHeight = dst.height;
  RowWorker worker;
  const bool grows = pass == kHorizontal ? dst.width > src.width : dst.height > src.height;
  if (grows) {
    job.head.width = dst.width;
    job.head.rows = dst.height;
    worker = BilinearWorker;
  } else if (pass == kHorizontal) {
    job.head.width = src.width;
    job.head.rows = src.height;
    worker = HorizontalAverageWorker;
  } else {
    job.head.width = src.width;
    job.head.rows = src.width;
    worker = VerticalAverageWorker;
  }
  pictures::RunRows(&job.head, worker, kAutoThreads);
}

void Bilinear(const Buffer& src, Buffer& dst, int32_t hint) {
  ScaleJob job{};
  job.head.width = dst.width;
  job.head.rows = dst.height;
  job.head.hint = hint;
  job.sourcePixels = src.bytes.data();
  job.destPixels = dst.bytes.data();
  job.sourceWidth = src.width;
  job.sourceHeight = src.height;
  job.sourceRowBytes = src.RowBytes();
  job.destRowBytes = dst.RowBytes();
  job.bytesPerPixel = src.bytesPerPixel;
  job.xStep = double(src.width) / dst.width;
  job.yStep = double(src.height) / dst.height;
  pictures::RunRows(&job.head, BilinearWorker, kAutoThreads);
}

void Report(benchmark::State& state, int32_t w, int32_t h) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
  state.counters["dstW"] = w;
  state.counters["dstH"] = h;
}

// Scaling the bpp-byte source picture to w x h as ScaleEffect does: when
// neither dimension grows, StretchHorizontal, then StretchVertical; else the
// bilinear rows.
void ScaleLoop(benchmark::State& state, int32_t w, int32_t h, int32_t hint, int32_t bpp) {
  const Buffer& src = Source(bpp);
  Buffer& dst = Scratch(w, h, bpp);
  Buffer* intermediate = w <= kSide && h <= kSide ? &Scratch(w, kSide, bpp) : nullptr;
  for (auto _ : state) {
    if (intermediate != nullptr) {
      Stretch(src, *intermediate, kHorizontal, hint);
      Stretch(*intermediate, dst, kVertical, hint);
    } else {
      Bilinear(src, dst, hint);
    }
    benchmark::ClobberMemory();
  }
}

// Arguments: destination width, height, hint.
void BilinearScale(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  ScaleLoop(state, w, h, int32_t(state.range(2)), 4);
  Report(state, w, h);
}

// The 24-bit picture, on one thread. Arguments: destination width, height.
void Scale24(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  ScaleLoop(state, w, h, 1, 3);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

void StretchHorizontal(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), hint = int32_t(state.range(2));
  const Buffer& src = Source();
  Buffer& dst = Scratch(w, kSide);
  for (auto _ : state) {
    Stretch(src, dst, kHorizontal, hint);
    benchmark::ClobberMemory();
  }
  Report(state, w, kSide);
}

void StretchVertical(benchmark::State& state) {
  const int32_t h = int32_t(state.range(1)), hint = int32_t(state.range(2));
  const Buffer& src = Source();
  Buffer& dst = Scratch(kSide, h);
  for (auto _ : state) {
    Stretch(src, dst, kVertical, hint);
    benchmark::ClobberMemory();
  }
  Report(state, kSide, h);
}

// Argument: bytes copied, in MiB.
void Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) << 20;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Sizes(benchmark::internal::Benchmark* b, bool width, bool height) {
  b->ArgNames({"w", "h", "hint"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int32_t hint : {1, 2}) {
    if (width && height) {
      b->Args({kSide / 2, kSide / 2, hint});
      b->Args({1000, 1000, hint});
      b->Args({kSide * 2, kSide * 2, hint});
    } else {
      b->Args({width ? kSide / 2 : kSide, height ? kSide / 2 : kSide, hint});
      b->Args({width ? 1000 : kSide, height ? 1000 : kSide, hint});
      b->Args({width ? kSide * 2 : kSide, height ? kSide * 2 : kSide, hint});
    }
  }
}

// The 24-bit picture's sizes: halving, 1000 x 1000 and doubling.
void Sizes24(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int32_t side : {kSide / 2, 1000, kSide * 2}) b->Args({side, side});
}

// 64 MiB: the source picture; 256 MiB: the double-size destination.
BENCHMARK(Memcpy)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BilinearScale)->Apply([](auto* b) { Sizes(b, true, true); });
BENCHMARK(StretchHorizontal)->Apply([](auto* b) { Sizes(b, true, false); });
BENCHMARK(StretchVertical)->Apply([](auto* b) { Sizes(b, false, true); });
BENCHMARK(Scale24)->Apply(Sizes24);

// --- the method through our host ---------------------------------------------------

constexpr const char* kBilinearScale =
    "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture";

struct HostSetup {
  HostSetup() {
    for (const char* library : {"lumatone", "lumascale"}) {
      if (!host.Load(library)) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, host.LastError().c_str());
        std::exit(1);
      }
    }
    source = host::Owned{host::NewPicture(kSide, kSide, 32)};
    std::memcpy(host::ViewPicture(source.get()).firstStoredRow, Source().bytes.data(),
                Source().bytes.size());
    effect = host::Owned{host::New("ScaleEffect")};
  }
  host::Host host;
  host::Owned source, effect;
};

HostSetup& TheHost() {
  static HostSetup* setup = new HostSetup();  // kept to the end of the process
  return *setup;
}

// Arguments: destination width, height, hint.
void PluginBilinearScale(benchmark::State& state) {
  HostSetup& setup = TheHost();
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  host::Set<int32_t>(setup.effect.get(), "MultiprocessingHint", int32_t(state.range(2)));
  const bench::HostShare share(setup.host);
  for (auto _ : state) {
    host::Owned result{
        host::Call<host::Ref>(setup.effect.get(), kBilinearScale, setup.source.get(), w, h)};
    if (result.get() == nullptr) {
      state.SkipWithError("BilinearScale failed");
      break;
    }
  }
  share.Report(state);
  Report(state, w, h);
}

// --- one call on a small picture -------------------------------------------------

// The random source cut to side x side, rows packed.
const Buffer& SmallSource(int32_t side) {
  static std::vector<Buffer*> made;
  for (Buffer* b : made)
    if (b->width == side) return *b;
  auto* b = new Buffer(side, side);
  for (int32_t y = 0; y < side; ++y)
    std::memcpy(&b->bytes[size_t(y) * b->RowBytes()], &Source().bytes[size_t(y) * kSide * 4],
                size_t(b->RowBytes()));
  made.push_back(b);
  return *b;
}

// BilinearScale of a side x side picture to half its size, one call per
// iteration, under the effect's default threading. With fresh 0 the host reuses
// the memory of the pictures the previous call freed (as it does by default);
// with fresh 1 it gives every freed picture back to the C library at once, so
// that each call's pictures are new to the process (for big ones, fresh pages).
// Arguments: side, fresh.
void PerCallScaleHalf(benchmark::State& state) {
  HostSetup& setup = TheHost();
  const int32_t side = int32_t(state.range(0));
  host::Owned source{host::NewUnfilledPicture(side, side, 32)};
  std::memcpy(host::ViewPicture(source.get()).firstStoredRow, SmallSource(side).bytes.data(),
              SmallSource(side).bytes.size());
  host::Owned effect{host::New("ScaleEffect")};
  host::KeepGivenBlocks(state.range(1) == 0);
  const bench::HostShare share(setup.host);
  for (auto _ : state) {
    host::Owned result{
        host::Call<host::Ref>(effect.get(), kBilinearScale, source.get(), side / 2, side / 2)};
    if (result.get() == nullptr) {
      state.SkipWithError("BilinearScale failed");
      break;
    }
  }
  share.Report(state);
  host::KeepGivenBlocks(true);
  state.SetBytesProcessed(int64_t(state.iterations()) * side * side * 4);
}
BENCHMARK(PerCallScaleHalf)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

#ifdef LUMASCALE_BENCH_OPENCV
// Arguments: destination width, height, fresh. Into a new picture each time, as
// the method makes one, or into one made once, as the workers write.
void OpenCVResize(benchmark::State& state) {
  cv::setNumThreads(1);
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  const bool fresh = state.range(2) != 0;
  const cv::Mat source(kSide, kSide, CV_8UC4, const_cast<uint8_t*>(Source().bytes.data()));
  const int interpolation = w > kSide ? cv::INTER_LINEAR : cv::INTER_AREA;
  Buffer& existing = Scratch(w, h);
  cv::Mat kept(h, w, CV_8UC4, existing.bytes.data());
  for (auto _ : state) {
    if (fresh) {
      cv::Mat result;
      cv::resize(source, result, cv::Size(w, h), 0, 0, interpolation);
      benchmark::DoNotOptimize(result.data);
    } else {
      cv::resize(source, kept, cv::Size(w, h), 0, 0, interpolation);
      benchmark::ClobberMemory();
    }
  }
  Report(state, w, h);
}
// The same scales of the 24-bit picture into one made once. Arguments:
// destination width, height.
void OpenCVResize24(benchmark::State& state) {
  cv::setNumThreads(1);
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  const cv::Mat source(kSide, kSide, CV_8UC3, const_cast<uint8_t*>(Source(3).bytes.data()));
  const int interpolation = w > kSide ? cv::INTER_LINEAR : cv::INTER_AREA;
  cv::Mat kept(h, w, CV_8UC3, Scratch(w, h, 3).bytes.data());
  for (auto _ : state) {
    cv::resize(source, kept, cv::Size(w, h), 0, 0, interpolation);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(OpenCVResize24)->Apply(Sizes24);

// cv::resize of a side x side picture to half its size, INTER_AREA, on one
// thread: into a new picture each time (fresh 1), or into one used before (fresh
// 0). Arguments: side, fresh.
void OpenCVResizePerCall(benchmark::State& state) {
  cv::setNumThreads(1);
  const int32_t side = int32_t(state.range(0));
  const cv::Mat source(side, side, CV_8UC4, const_cast<uint8_t*>(SmallSource(side).bytes.data()));
  cv::Mat kept(side / 2, side / 2, CV_8UC4, Scratch(side / 2, side / 2).bytes.data());
  for (auto _ : state) {
    if (state.range(1) != 0) {
      cv::Mat result;
      cv::resize(source, result, cv::Size(side / 2, side / 2), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(result.data);
    } else {
      cv::resize(source, kept, cv::Size(side / 2, side / 2), 0, 0, cv::INTER_AREA);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * side * side * 4);
}
BENCHMARK(OpenCVResizePerCall)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(OpenCVResize)
    ->ArgNames({"w", "h", "fresh"})
    ->ArgsProduct({{kSide / 2}, {kSide / 2}, {0, 1}})
    ->ArgsProduct({{1000}, {1000}, {0, 1}})
    ->ArgsProduct({{kSide * 2}, {kSide * 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

BENCHMARK(PluginBilinearScale)->Apply([](auto* b) { Sizes(b, true, true); });

}  // namespace
}  // namespace lumascale

BENCHMARK_MAIN();
