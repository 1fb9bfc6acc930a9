// What a caller pays for one whole call on small and middling pictures (32 x 32,
// 256 x 256, 1024 x 1024, 32-bit), under the default threading: invert in
// place, brightness into a new picture and a normal blend at 50 % through our
// host, each method looked up once as a compiled program's calls are, beside
// OpenCV's whole calls with OpenCV's default threads. OpenCV works in place
// where ours does, and otherwise writes into a picture it has written before
// (its memory already mapped), which is what a program calling it in a loop
// gets; our host's new pictures come from its own allocator, as a real host's
// would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>

#include "bench/bench_host.h"
#include "host/calls.h"
#include "host/pictures.h"

namespace {

using host::Owned;
using host::Ref;

host::Host& TheHost() {
  return bench::HostWith("lumatone");
}

void Fill(uint8_t* bytes, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random());
}

Ref RandomPicture(int32_t side, uint32_t seed) {
  Ref picture = host::NewPicture(side, side, 32);
  const host::PictureView v = host::ViewPicture(picture);
  Fill(v.firstStoredRow, size_t(v.rowBytes) * size_t(v.height), seed);
  return picture;
}

cv::Mat RandomMat(int side, uint32_t seed) {
  cv::Mat m(side, side, CV_8UC4);
  Fill(m.data, m.total() * m.elemSize(), seed);
  return m;
}

int32_t Side(const benchmark::State& state) {
  return static_cast<int32_t>(state.range(0));
}

void Pixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{Side(state)} * Side(state));
}

void InvertInPlace(benchmark::State& state) {
  TheHost();
  Owned picture{RandomPicture(Side(state), 1)};
  Owned effect{host::New("InvertEffect")};
  const host::Method<void(Ref)> applyInPlace(effect.get(), "ApplyInPlace(source as Picture)");
  for (auto _ : state) applyInPlace(effect.get(), picture.get());
  if (host::Get<int32_t>(effect.get(), "ErrorCode") != 0) state.SkipWithError("effect failed");
  Pixels(state);
}

void BrightnessIntoNew(benchmark::State& state) {
  TheHost();
  Owned source{RandomPicture(Side(state), 1)};
  Owned effect{host::New("BrightnessEffect")};
  host::Set<int32_t>(effect.get(), "BrightnessValue", 40);
  const host::Method<Ref(Ref)> apply(effect.get(), "Apply(source as Picture) as Picture");
  for (auto _ : state) {
    Owned result{apply(effect.get(), source.get())};
    benchmark::DoNotOptimize(result.get());
  }
  if (host::Get<int32_t>(effect.get(), "ErrorCode") != 0) state.SkipWithError("effect failed");
  Pixels(state);
}

void BlendNormal(benchmark::State& state) {
  TheHost();
  Owned source{RandomPicture(Side(state), 1)};
  Owned fill{RandomPicture(Side(state), 2)};
  Owned effect{host::New("BlendEffect")};
  host::Set<Ref>(effect.get(), "FillPicture", fill.get());
  host::Set<double>(effect.get(), "Opacity", 50.0);
  const host::Method<Ref(Ref)> apply(effect.get(), "Apply(source as Picture) as Picture");
  for (auto _ : state) {
    Owned result{apply(effect.get(), source.get())};
    benchmark::DoNotOptimize(result.get());
  }
  if (host::Get<int32_t>(effect.get(), "ErrorCode") != 0) state.SkipWithError("effect failed");
  host::Set<Ref>(effect.get(), "FillPicture", nullptr);
  Pixels(state);
}

void OpenCVBitwiseNotInPlace(benchmark::State& state) {
  cv::Mat picture = RandomMat(Side(state), 1);
  for (auto _ : state) {
    cv::bitwise_not(picture, picture);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

void OpenCVAdd(benchmark::State& state) {
  const cv::Mat source = RandomMat(Side(state), 1);
  cv::Mat destination = RandomMat(Side(state), 2);
  for (auto _ : state) {
    cv::add(source, cv::Scalar(40, 40, 40, 0), destination);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

void OpenCVAddWeighted(benchmark::State& state) {
  const cv::Mat source = RandomMat(Side(state), 1), fill = RandomMat(Side(state), 2);
  cv::Mat destination = RandomMat(Side(state), 3);
  for (auto _ : state) {
    cv::addWeighted(source, 0.5, fill, 0.5, 0.0, destination);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

void Sides(benchmark::internal::Benchmark* b) {
  b->ArgName("side")->Arg(32)->Arg(256)->Arg(1024)->UseRealTime();
}

BENCHMARK(InvertInPlace)->Apply(Sides);
BENCHMARK(BrightnessIntoNew)->Apply(Sides);
BENCHMARK(BlendNormal)->Apply(Sides);
BENCHMARK(OpenCVBitwiseNotInPlace)->Apply(Sides);
BENCHMARK(OpenCVAdd)->Apply(Sides);
BENCHMARK(OpenCVAddWeighted)->Apply(Sides);

}  // namespace

BENCHMARK_MAIN();
