// FillRect over a whole 4096 x 4096 bitmap in several layouts, beside memset of
// the same number of bytes; one "Pixel" read and assignment through the host's
// handlers beside the pure code. Compare within one run: bytes_per_second of a
// fill against BM_Memset with the same pixel size, time per call for Pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "pixelgrid/raw_bitmap.h"

namespace {

using pixelgrid::Color;
using pixelgrid::MakeColor;
using pixelgrid::RawBitmapData;

constexpr int32_t kSide = 4096;

// A whole-size bitmap of one layout over bytes already written once, so the
// first measured pass pays no page faults.
struct Bitmap {
  explicit Bitmap(int32_t format) {
    pixelgrid::InitRawBitmap(data);
    const auto shape = pixelgrid::PrepareWrap(data, kSide, kSide, 0, format);
    bytes.assign(static_cast<size_t>(shape->blockBytes), 0);
    pixelgrid::Attach(data, *shape, bytes.data(), nullptr);
  }
  RawBitmapData data;
  std::vector<uint8_t> bytes;
};

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The reference: memset of a 4096 x 4096 block of pixels of this many bytes.
void BM_Memset(benchmark::State& state) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kSide) * kSide * state.range(0), 0);
  int value = 0;
  for (auto _ : state) {
    std::memset(bytes.data(), ++value & 0xFF, bytes.size());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes.size());
}
BENCHMARK(BM_Memset)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// FillRect(0, 0, 4095, 4095): bounds inclusive, so exactly the whole bitmap.
void BM_FillRect(benchmark::State& state) {
  Bitmap b(static_cast<int32_t>(state.range(0)));
  uint8_t shade = 0;
  for (auto _ : state) {
    ++shade;
    pixelgrid::FillRect(b.data, 0, 0, kSide - 1, kSide - 1, MakeColor(0x20, shade, 2, 3));
    benchmark::DoNotOptimize(b.bytes.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, b.bytes.size());
  state.SetLabel(pixelgrid::kLayouts[state.range(0)].name);
}
// g, gA, RGB, RGBA, BGRA, ARGB, RGBX, XRGB
BENCHMARK(BM_FillRect)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Arg(7)
    ->Arg(6)
    ->Arg(9)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

// --- through the host ------------------------------------------------------------

constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as "
    "Color)";

// Host, plug-in and one RGBA bitmap, made once for all host benchmarks.
struct PluginSetup {
  host::Host host;
  host::Owned bitmap;
  const pixelgrid::RawBitmapData* data = nullptr;
  Color (*get)(host::Ref, int32_t, int32_t) = nullptr;
  void (*set)(host::Ref, int32_t, int32_t, Color) = nullptr;
  void (*fill)(host::Ref, int32_t, int32_t, int32_t, int32_t, Color) = nullptr;

  PluginSetup() {
    if (!host.Load("pixelgrid")) {
      std::fprintf(stderr, "pixelgrid: %s\n", host.LastError().c_str());
      return;
    }
    bitmap = host::Owned{
        host::New("RawBitmap", "Constructor(width as Integer,height as Integer)", kSide, kSide)};
    const host::ClassInfo& cls = *host.FindClass("RawBitmap");
    data = reinterpret_cast<const pixelgrid::RawBitmapData*>(cls.Data(bitmap.get()));
    // The handlers as the host calls them, looked up once.
    const host::MethodInfo& pixel = *host.FindMethod(cls, kPixel);
    get = reinterpret_cast<decltype(get)>(pixel.handler);
    set = reinterpret_cast<decltype(set)>(pixel.assignHandler);
    fill = reinterpret_cast<decltype(fill)>(host.FindMethod(cls, kFillRect)->handler);
  }
  bool ok() const { return get != nullptr; }
};

PluginSetup& Plugin() {
  static PluginSetup* setup = new PluginSetup;  // lives until the process ends
  return *setup;
}

// Coordinates stepping over the bitmap, so no call repeats the previous one.
struct Walk {
  int32_t x = 0, y = 0;
  void Next() {
    x = (x + 7) & (kSide - 1);
    y = (y + 13) & (kSide - 1);
  }
};

void BM_Pure_PixelRead(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  Walk w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelgrid::LoadPixel(*p.data, w.x, w.y));
    w.Next();
  }
}
BENCHMARK(BM_Pure_PixelRead);

void BM_Plugin_PixelRead(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  Walk w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.get(p.bitmap.get(), w.x, w.y));
    w.Next();
  }
}
BENCHMARK(BM_Plugin_PixelRead);

void BM_Pure_PixelAssign(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  Walk w;
  Color c = 0;
  for (auto _ : state) {
    pixelgrid::StorePixel(*p.data, w.x, w.y, ++c);
    w.Next();
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_Pure_PixelAssign);

void BM_Plugin_PixelAssign(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  Walk w;
  Color c = 0;
  for (auto _ : state) {
    p.set(p.bitmap.get(), w.x, w.y, ++c);
    w.Next();
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_Plugin_PixelAssign);

// The test helper's typed call, which looks the method up by its declaration
// text every time: what a test pays, not what a host program pays.
void BM_HostCall_PixelRead(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  Walk w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host::Call<uint32_t>(p.bitmap.get(), kPixel, w.x, w.y));
    w.Next();
  }
}
BENCHMARK(BM_HostCall_PixelRead);

void BM_Plugin_FillRect(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.ok()) return state.SkipWithError("pixelgrid did not load");
  uint8_t shade = 0;
  for (auto _ : state) {
    p.fill(p.bitmap.get(), 0, 0, kSide - 1, kSide - 1, MakeColor(0, ++shade, 2, 3));
    benchmark::ClobberMemory();
  }
  SetBytes(state, static_cast<size_t>(kSide) * kSide * 4);
  state.SetLabel("RGBA");
}
BENCHMARK(BM_Plugin_FillRect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
