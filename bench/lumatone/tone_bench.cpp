// The six tone effects through our host, plain and masked, Apply and
// ApplyInPlace, 24 and 32 bits, MultiprocessingHint 1 and 2, on 4096 x 4096
// pictures; beside memcpy baselines of the same bytes in the same run:
// between two existing buffers for ApplyInPlace, and into a freshly allocated
// buffer for Apply (whose new picture's pages are first touched by the run);
// and the memory floor of the in-place forms on pictures of our host: a pass
// that reads and rewrites a 32-bit picture and computes nothing
// (Baseline/Streams/plain), one that also reads a 24-bit mask beside it
// (Baseline/Streams/masked), the same on two threads (Baseline/InPlace), and a
// copy of the colour bytes into a picture made once or new each time
// (Baseline/IntoPicture). Calls into the plug-in report the host's share.
// Every in-place pass starts with the picture out of the caches.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/own_time.h"
#include "host/calls.h"
#include "host/pictures.h"
#include "pictures/cpu_levels.h"

namespace {

using host::Ref;
constexpr int32_t kSide = 4096;

host::Host& TheHost() {
  return bench::HostWith("lumatone");
}

Ref RandomPicture(int32_t depth, uint32_t seed) {
  Ref picture = host::NewPicture(kSide, kSide, depth);
  const host::PictureView v = host::ViewPicture(picture);
  std::mt19937 random(seed);
  for (int32_t i = 0; i < v.rowBytes * v.height; i += 4) {
    const uint32_t word = random();
    std::memcpy(v.firstStoredRow + i, &word, 4);
  }
  return picture;
}

struct EffectCase {
  const char* cls;
  const char* name;
};
constexpr EffectCase kEffects[] = {
    {"BrightnessEffect", "Brightness"},
    {"ColorFilterEffect", "ColorFilter"},
    {"ContrastEffect", "Contrast"},
    {"GrayscaleEffect", "GrayscaleNtsc"},
    {"GrayscaleEffect", "GrayscaleAverage"},
    {"InvertEffect", "Invert"},
    {"SepiaEffect", "Sepia"},
};

// Sets the effect's properties so the one-argument forms run with a mask or not.
void Configure(Ref effect, const std::string& name, Ref mask, int32_t hint) {
  host::Set<int32_t>(effect, "MultiprocessingHint", hint);
  host::Set<Ref>(effect, "Mask", mask);
  if (name == "Brightness") host::Set<int32_t>(effect, "BrightnessValue", 40);
  if (name == "ColorFilter") {
    host::Set<int32_t>(effect, "Red", 30);
    host::Set<int32_t>(effect, "Green", -20);
    host::Set<int32_t>(effect, "Blue", 90);
  }
  if (name == "Contrast") host::Set<int32_t>(effect, "ContrastValue", 35);
  if (name == "GrayscaleNtsc") host::Set<int32_t>(effect, "GrayscaleType", 0);
  if (name == "GrayscaleAverage") host::Set<int32_t>(effect, "GrayscaleType", 2);
  if (name == "Sepia") host::Set<int32_t>(effect, "SepiaValue", 30);
}

size_t PictureBytes(const host::PictureView& picture) {
  return size_t(picture.rowBytes) * size_t(picture.height);
}

// Untimed: the picture's bytes become those at `from` (its own, without), with
// stores that bypass the caches, so that an in-place pass finds the picture in
// memory rather than half of it in one core's cache. Host pictures start on a
// page and their rows are whole words, as the 16-byte stores need.
void StartInMemory(benchmark::State& state, const host::PictureView& picture,
                   const uint8_t* from = nullptr) {
  state.PauseTiming();
  uint8_t* to = picture.firstStoredRow;
  if (from == nullptr) from = to;
  for (size_t i = 0; i < PictureBytes(picture); i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  _mm_sfence();
  state.ResumeTiming();
}

void RunEffect(benchmark::State& state, EffectCase effectCase, int32_t depth, bool masked,
               bool inPlace) {
  TheHost();
  const int32_t hint = static_cast<int32_t>(state.range(0));
  host::Owned source{RandomPicture(depth, 1)};
  host::Owned mask{masked ? RandomPicture(24, 2) : nullptr};
  host::Owned effect{host::New(effectCase.cls)};
  Configure(effect.get(), effectCase.name, mask.get(), hint);
  // In place, each pass starts from the same colours, as a user's picture
  // would: repeated passes would otherwise work on their own output (greyscale
  // on a grey picture takes a shorter path).
  const host::PictureView view = host::ViewPicture(source.get());
  std::unique_ptr<uint8_t[]> colours;
  if (inPlace) {
    colours.reset(new uint8_t[PictureBytes(view)]);
    std::memcpy(colours.get(), view.firstStoredRow, PictureBytes(view));
  }
  const bench::HostShare share(TheHost());
  for (auto _ : state) {
    if (inPlace) {
      StartInMemory(state, view, colours.get());
      host::Call(effect.get(), "ApplyInPlace(source as Picture)", source.get());
    } else {
      host::Owned result{
          host::Call<Ref>(effect.get(), "Apply(source as Picture) as Picture", source.get())};
      benchmark::DoNotOptimize(result.get());
    }
  }
  share.Report(state);
  if (host::Get<int32_t>(effect.get(), "ErrorCode") != 0) state.SkipWithError("effect failed");
  host::Set<Ref>(effect.get(), "Mask", nullptr);
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * (depth / 8));
}

size_t Bytes(int32_t depth) {
  return size_t{kSide} * kSide * (depth / 8);
}

// threads 2: each thread copies half (a thread started per copy, as an effect
// starts its workers per run), which shows what two threads can gain on this
// machine for a pass over memory.
void MemcpyExisting(benchmark::State& state, int32_t depth, int threads) {
  std::unique_ptr<uint8_t[]> from(new uint8_t[Bytes(depth)]), to(new uint8_t[Bytes(depth)]);
  std::memset(from.get(), 1, Bytes(depth));
  std::memset(to.get(), 2, Bytes(depth));
  const size_t half = Bytes(depth) / 2;
  for (auto _ : state) {
    if (threads == 2) {
      std::thread other(
          [&] { std::memcpy(to.get() + half, from.get() + half, Bytes(depth) - half); });
      std::memcpy(to.get(), from.get(), half);
      other.join();
      benchmark::ClobberMemory();
      continue;
    }
    std::memcpy(to.get(), from.get(), Bytes(depth));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(Bytes(depth)));
}

void MemcpyFresh(benchmark::State& state, int32_t depth) {
  std::unique_ptr<uint8_t[]> from(new uint8_t[Bytes(depth)]);
  std::memset(from.get(), 1, Bytes(depth));
  for (auto _ : state) {
    auto* to = static_cast<uint8_t*>(std::malloc(Bytes(depth)));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Asked for huge pages as our host asks for a new picture's pixels, so that
    // the ratio measures the effect rather than how the memory is mapped.
    const auto start = (reinterpret_cast<uintptr_t>(to) + 4095) & ~uintptr_t{4095};
    const auto end = (reinterpret_cast<uintptr_t>(to) + Bytes(depth)) & ~uintptr_t{4095};
    if (to != nullptr && end > start)
      madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
    std::memcpy(to, from.get(), Bytes(depth));
    benchmark::DoNotOptimize(to);
    std::free(to);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(Bytes(depth)));
}

// The passes below that compute nothing show what this machine allows: they
// move pixels as the kernels do, with AVX-512, fetching lines kAhead bytes ahead
// and storing the colour bytes alone where a kernel must keep the fourth.
constexpr int32_t kAhead = 2048;
constexpr __mmask64 kColour = 0x7777777777777777ull;  // bytes 0..2 of each pixel

// The host loaded and AVX-512 present, as those passes need; false, with the
// benchmark skipped, without it.
bool BoundCanRun(benchmark::State& state) {
  TheHost();
  if (pictures::DetectedCpuLevel() == pictures::CpuLevel::kAvx512) return true;
  state.SkipWithError("needs AVX-512");
  return false;
}

// One row of 4096 32-bit pixels in place, 64 pixels at a time, as the kernels
// move them: whole 64-byte loads, stores of the colour bytes alone (a byte
// mask) and the lines 2 KiB ahead fetched. Each source vector becomes itself
// xor a vector of the 64 pixels' 192 mask bytes, or xor all ones.
PICTURES_TARGET(AVX512) void StreamRow(uint8_t* row, const uint8_t* mask) {
  const __m512i ones = _mm512_set1_epi32(-1);
  for (int32_t i = 0; i < kSide; i += 64, row += 256) {
    for (int32_t k = 0; k < 256; k += 64)
      _mm_prefetch(reinterpret_cast<const char*>(row + kAhead + k), _MM_HINT_T0);
    __m512i m0 = ones, m1 = ones, m2 = ones;
    if (mask != nullptr) {
      const uint8_t* at = mask + 3 * i;
      for (int32_t k = 0; k < 192; k += 64)
        _mm_prefetch(reinterpret_cast<const char*>(at + kAhead + k), _MM_HINT_T0);
      m0 = _mm512_loadu_si512(at);
      m1 = _mm512_loadu_si512(at + 64);
      m2 = _mm512_loadu_si512(at + 128);
    }
    const __m512i s0 = _mm512_loadu_si512(row), s1 = _mm512_loadu_si512(row + 64);
    const __m512i s2 = _mm512_loadu_si512(row + 128), s3 = _mm512_loadu_si512(row + 192);
    _mm512_mask_storeu_epi8(row, kColour, _mm512_xor_si512(s0, m0));
    _mm512_mask_storeu_epi8(row + 64, kColour, _mm512_xor_si512(s1, m1));
    _mm512_mask_storeu_epi8(row + 128, kColour, _mm512_xor_si512(s2, m2));
    _mm512_mask_storeu_epi8(row + 192, kColour, _mm512_xor_si512(s3, m0));
  }
}

void Streams(benchmark::State& state, bool masked) {
  if (!BoundCanRun(state)) return;
  host::Owned source{RandomPicture(32, 1)};
  host::Owned mask{RandomPicture(24, 2)};
  const host::PictureView s = host::ViewPicture(source.get());
  const host::PictureView m = host::ViewPicture(mask.get());
  for (auto _ : state) {
    StartInMemory(state, s);
    for (int32_t r = 0; r < kSide; ++r)
      StreamRow(s.StoredRow(r), masked ? m.StoredRow(r) : nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 4);
}

// One row of 4096 32-bit pixels from one picture into another, computing
// nothing: whole 64-byte loads, stores of the colour bytes alone (a byte mask,
// which keeps the destination's fourth bytes, as every effect must) and the
// lines 2 KiB ahead fetched.
PICTURES_TARGET(AVX512) void CopyColourBytes(const uint8_t* from, uint8_t* to) {
  for (int32_t i = 0; i < kSide * 4; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(from + i + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(to + i + kAhead), _MM_HINT_T0);
    _mm512_mask_storeu_epi8(to + i, kColour, _mm512_loadu_si512(from + i));
  }
}

// That copy over a whole picture into another picture: one made once (fresh
// false), or a new one each time as an effect's Apply makes it (fresh true; the
// host's share of the time is reported beside it). What this machine allows for
// an effect into a new picture once the host has made it.
void IntoPicture(benchmark::State& state, bool fresh) {
  if (!BoundCanRun(state)) return;
  host::Owned source{RandomPicture(32, 1)};
  host::Owned kept{fresh ? nullptr : host::NewPicture(kSide, kSide, 32)};
  const host::PictureView s = host::ViewPicture(source.get());
  const bench::HostShare share(TheHost());
  for (auto _ : state) {
    host::Owned made{fresh ? host::NewPicture(kSide, kSide, 32) : nullptr};
    const host::PictureView d = host::ViewPicture(fresh ? made.get() : kept.get());
    for (int32_t r = 0; r < kSide; ++r) CopyColourBytes(s.StoredRow(r), d.StoredRow(r));
    benchmark::ClobberMemory();
  }
  share.Report(state);
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 4);
}

// Rows first ... end - 1 of a 32-bit picture in place: each colour byte xor 1,
// with whole 64-byte loads and stores and the lines 2 KiB ahead fetched.
PICTURES_TARGET(AVX512)
void FlipRows(const host::PictureView& picture, int32_t first, int32_t end) {
  const __m512i flip = _mm512_set1_epi32(0x00010101);
  for (int32_t r = first; r < end; ++r) {
    uint8_t* row = picture.StoredRow(r);
    for (int32_t i = 0; i < kSide * 4; i += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(row + i + kAhead), _MM_HINT_T0);
      _mm512_storeu_si512(row + i, _mm512_xor_si512(_mm512_loadu_si512(row + i), flip));
    }
  }
}

// That pass over a whole picture on two threads, each taking half the rows (a
// thread started per pass, as an effect starts its workers): what two threads
// can reach on this machine for an in-place pass.
void InPlaceTwoThreads(benchmark::State& state) {
  if (!BoundCanRun(state)) return;
  host::Owned source{RandomPicture(32, 1)};
  const host::PictureView s = host::ViewPicture(source.get());
  for (auto _ : state) {
    StartInMemory(state, s);
    std::thread other([&] { FlipRows(s, kSide / 2, kSide); });
    FlipRows(s, 0, kSide / 2);
    other.join();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 4);
}

int Register() {
  for (bool fresh : {false, true})
    benchmark::RegisterBenchmark(fresh ? "Baseline/IntoPicture/new" : "Baseline/IntoPicture/kept",
                                 IntoPicture, fresh)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("Baseline/InPlace/threads:2", InPlaceTwoThreads)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (bool masked : {false, true})
    benchmark::RegisterBenchmark(masked ? "Baseline/Streams/masked" : "Baseline/Streams/plain",
                                 Streams, masked)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  for (int32_t depth : {24, 32}) {
    const std::string bits = std::to_string(depth);
    benchmark::RegisterBenchmark(("Baseline/MemcpyExisting/" + bits).c_str(), MemcpyExisting, depth,
                                 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Baseline/MemcpyExisting/" + bits + "/threads:2").c_str(),
                                 MemcpyExisting, depth, 2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Baseline/MemcpyFresh/" + bits).c_str(), MemcpyFresh, depth)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const EffectCase& e : kEffects)
      for (bool masked : {false, true})
        for (bool inPlace : {true, false}) {
          const std::string name = std::string(e.name) + (inPlace ? "/ApplyInPlace/" : "/Apply/") +
                                   bits + (masked ? "/masked" : "/plain");
          benchmark::RegisterBenchmark(name.c_str(), RunEffect, e, depth, masked, inPlace)
              ->ArgName("hint")
              ->Arg(1)
              ->Arg(2)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
