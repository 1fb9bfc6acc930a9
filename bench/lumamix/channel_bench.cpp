// Channel split and merge of a 32-bit picture, beside memcpy of the same bytes.
// Two levels:
//   - the row kernels alone over a whole 512 x 512 (in cache) or 4096 x 4096
//     picture on one thread (the work the workers do, into buffers already
//     touched once): compare CPU times with BM_Memcpy of the same side;
//   - the host operations ExtractChannels and CombineChannels of a 4096 x 4096
//     picture through our host with lumatone and lumamix loaded,
//     MultiprocessingHint 1 and 2, in real time (the host's new arrays and
//     pictures are part of their cost; BM_HostNewPicture shows one picture's);
//   - single ExtractChannels calls on 256 x 256 and 1024 x 1024 pictures, into
//     memory used before and into fresh memory, beside cv::split in both forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/line_aligned.h"
#include "bench/own_time.h"
#include "host/calls.h"
#include "host/host.h"
#include "host/pictures.h"
#include "host/reused_blocks.h"
#include "lumamix/channel_rows.h"
#include "pictures/filter_base.h"

#ifdef LUMAMIX_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int32_t kSide = 4096;
constexpr size_t kPixels = size_t{kSide} * kSide;
constexpr size_t kBytes = kPixels * 4;

void SetBytes(benchmark::State& state, size_t bytes = kBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

using bench::Bytes;

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  return bytes;
}

// The reference: memcpy of a side x side 32-bit picture's bytes.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(0) * 4);
  const Bytes from = Pattern(bytes);
  Bytes to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}
// 512: a picture of 1 MiB, in cache; 4096: 64 MiB, from memory.
BENCHMARK(BM_Memcpy)->ArgName("side")->Arg(512)->Arg(kSide)->Unit(benchmark::kMicrosecond);

// --- the row kernels, on one thread ----------------------------------------------

// Three colour planes from the picture (the channel worker's work without alpha).
void BM_SplitRowsRgb(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  const size_t pixels = size_t{static_cast<uint32_t>(side)} * side;
  const Bytes picture = Pattern(pixels * 4);
  Bytes red(pixels, 0), green(pixels, 0), blue(pixels, 0);
  // As the channel worker chooses.
  const bool streaming = static_cast<int64_t>(pixels) >= lumamix::kStreamingPixels;
  for (auto _ : state) {
    for (int32_t y = 0; y < side; ++y) {
      const size_t i = size_t{static_cast<uint32_t>(y)} * side;
      uint8_t* const lanes[4] = {&blue[i], &green[i], &red[i], nullptr};
      lumamix::SplitRow(&picture[i * 4], side, lanes, streaming);
    }
    if (streaming) lumamix::FinishStreamedRows();
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels * 4);
}
BENCHMARK(BM_SplitRowsRgb)->ArgName("side")->Arg(512)->Arg(kSide)->Unit(benchmark::kMicrosecond);

// The picture from three colour planes (the combine worker's work without a mask).
void BM_MergeRowsRgb(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  const size_t pixels = size_t{static_cast<uint32_t>(side)} * side;
  const Bytes red = Pattern(pixels), green = Pattern(pixels), blue = Pattern(pixels);
  Bytes picture(pixels * 4, 0xFF);
  for (auto _ : state) {
    for (int32_t y = 0; y < side; ++y) {
      const size_t i = size_t{static_cast<uint32_t>(y)} * side;
      lumamix::MergeRow(&red[i], &green[i], &blue[i], side, &picture[i * 4]);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels * 4);
}
BENCHMARK(BM_MergeRowsRgb)->ArgName("side")->Arg(512)->Arg(kSide)->Unit(benchmark::kMicrosecond);

// Four planes from the picture, the alpha lane too: cv::split's work.
void BM_SplitRows4(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  const size_t pixels = size_t{static_cast<uint32_t>(side)} * side;
  const Bytes picture = Pattern(pixels * 4);
  Bytes planes[4];
  for (auto& plane : planes) plane.assign(pixels, 0);
  const bool streaming = static_cast<int64_t>(pixels) >= lumamix::kStreamingPixels;
  for (auto _ : state) {
    for (int32_t y = 0; y < side; ++y) {
      const size_t i = size_t{static_cast<uint32_t>(y)} * side;
      uint8_t* const lanes[4] = {&planes[0][i], &planes[1][i], &planes[2][i], &planes[3][i]};
      lumamix::SplitRow(&picture[i * 4], side, lanes, streaming);
    }
    if (streaming) lumamix::FinishStreamedRows();
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels * 4);
}
BENCHMARK(BM_SplitRows4)->ArgName("side")->Arg(512)->Arg(kSide)->Unit(benchmark::kMicrosecond);

// Grey channel pictures: the picture worker's work for one channel.
void BM_GreyRows(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  const size_t pixels = size_t{static_cast<uint32_t>(side)} * side;
  const Bytes picture = Pattern(pixels * 4);
  Bytes grey(pixels * 4, 0xFF);
  for (auto _ : state) {
    for (int32_t y = 0; y < side; ++y) {
      const size_t i = size_t{static_cast<uint32_t>(y)} * side * 4;
      lumamix::GreyRow(&picture[i], side, 2, &grey[i]);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels * 4);
}
BENCHMARK(BM_GreyRows)->ArgName("side")->Arg(512)->Arg(kSide)->Unit(benchmark::kMicrosecond);

// --- the host operations -----------------------------------------------------------------

using host::Ref;

constexpr const char* kExtract = "ExtractChannels(source as Picture,flags as Integer)";
constexpr const char* kCombine =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture";
constexpr const char* kCombineAlpha =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as "
    "ImageChannel) as Picture";
constexpr const char* kCombinePictures =
    "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture";
constexpr int32_t kChannelAll = 0xF, kPictureColours = 0x70;

// One host for the whole run, with the libraries, a source picture with a
// 32-bit mask, and one mixer; made on the benchmark thread on first use.
struct Setup {
  Setup() {
    for (const char* library : {"lumatone", "lumamix"}) {
      if (!host.Load(library)) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, host.LastError().c_str());
        std::exit(1);
      }
    }
    source = host::Owned{host::NewPicture(kSide, kSide, 32)};
    mask = host::Owned{host::NewPicture(kSide, kSide, 32)};
    const Bytes bytes = Pattern(kBytes);
    std::memcpy(host::ViewPicture(source.get()).firstStoredRow, bytes.data(), kBytes);
    std::memcpy(host::ViewPicture(mask.get()).firstStoredRow, bytes.data(), kBytes);
    reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(host.Resolve("PictureMaskSetter"))(
        source.get(), mask.get());
    mixer = host::Owned{host::New("ImageChannelMixer")};
  }
  // The mixer with this MultiprocessingHint.
  Ref Mixer(int64_t hint) {
    host::Set<int32_t>(mixer.get(), "MultiprocessingHint", static_cast<int32_t>(hint));
    return mixer.get();
  }
  host::Host host;
  host::Owned source, mask, mixer;
};

Setup& TheSetup() {
  static Setup* setup = new Setup();  // kept to the end of the process
  return *setup;
}

bool Succeeded(benchmark::State& state, Ref mixer) {
  if (host::Get<int32_t>(mixer, "ErrorCode") == 0) return true;
  state.SkipWithError("the operation failed");
  return false;
}

// Arguments: flags, MultiprocessingHint.
void BM_ExtractChannels(benchmark::State& state) {
  Setup& setup = TheSetup();
  Ref mixer = setup.Mixer(state.range(1));
  const bench::HostShare share(setup.host);
  for (auto _ : state) {
    host::Call(mixer, kExtract, setup.source.get(), static_cast<int32_t>(state.range(0)));
    if (!Succeeded(state, mixer)) break;
  }
  share.Report(state);
  host::Call(mixer, kExtract, setup.source.get(), 0);  // release what the run made
  SetBytes(state);
}
BENCHMARK(BM_ExtractChannels)
    ->ArgNames({"flags", "hint"})
    ->Args({kChannelAll, 1})
    ->Args({kChannelAll, 2})
    ->Args({kPictureColours, 1})
    ->Args({kPictureColours, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: form (0 three channels, 1 four channels, 2 three pictures), MultiprocessingHint.
void BM_CombineChannels(benchmark::State& state) {
  Setup& setup = TheSetup();
  Ref mixer = setup.Mixer(state.range(1));
  host::Call(mixer, kExtract, setup.source.get(), kChannelAll | kPictureColours);
  host::Owned inputs[4];
  const int form = static_cast<int>(state.range(0));
  for (int i = 0; i < 4; ++i) {
    static constexpr const char* kChannels[] = {"RedChannel", "GreenChannel", "BlueChannel",
                                                "AlphaChannel"};
    static constexpr const char* kPictures[] = {"RedChannelPicture", "GreenChannelPicture",
                                                "BlueChannelPicture", "AlphaChannePicture"};
    inputs[i] = host::Owned{host::Get<Ref>(mixer, form == 2 ? kPictures[i] : kChannels[i])};
  }
  host::Call(mixer, kExtract, setup.source.get(), 0);
  const bench::HostShare share(setup.host);
  for (auto _ : state) {
    host::Owned result{
        form == 0
            ? host::Call<Ref>(mixer, kCombine, inputs[0].get(), inputs[1].get(), inputs[2].get())
        : form == 1 ? host::Call<Ref>(mixer, kCombineAlpha, inputs[0].get(), inputs[1].get(),
                                      inputs[2].get(), inputs[3].get())
                    : host::Call<Ref>(mixer, kCombinePictures, inputs[0].get(), inputs[1].get(),
                                      inputs[2].get())};
    if (!Succeeded(state, mixer)) break;
  }
  share.Report(state);
  SetBytes(state);
}
BENCHMARK(BM_CombineChannels)
    ->ArgNames({"form", "hint"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ExtractChannels of the four channels of a side x side picture, one call per
// iteration, under the mixer's default threading. Each call's arrays replace the
// previous call's, which go as the mixer drops them. With fresh 0 the host
// reuses the memory of freed arrays and pictures (as it does by default); with
// fresh 1 it gives them back to the C library at once, so that each call's
// arrays are new to the process (for big ones, fresh pages). The host clears
// every new array, as the language's arrays start at zero. Arguments: side, fresh.
void BM_ExtractPerCall(benchmark::State& state) {
  Setup& setup = TheSetup();
  const auto side = static_cast<int32_t>(state.range(0));
  const size_t bytes = size_t{static_cast<uint32_t>(side)} * side * 4;
  host::Owned source{host::NewUnfilledPicture(side, side, 32)};
  const Bytes pattern = Pattern(bytes);
  std::memcpy(host::ViewPicture(source.get()).firstStoredRow, pattern.data(), bytes);
  host::Owned mixer{host::New("ImageChannelMixer")};
  host::KeepGivenBlocks(state.range(1) == 0);
  const bench::HostShare share(setup.host);
  for (auto _ : state) {
    host::Call(mixer.get(), kExtract, source.get(), kChannelAll);
    if (!Succeeded(state, mixer.get())) break;
  }
  share.Report(state);
  host::Call(mixer.get(), kExtract, source.get(), 0);  // release what the run made
  host::KeepGivenBlocks(true);
  SetBytes(state, bytes);
}
BENCHMARK(BM_ExtractPerCall)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{256, 1024}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The workers alone through the engine, as the mixer runs them: RunRows from
// the FilterBase of a mixer object, over buffers made once. Arguments: worker
// (0 channels with alpha, 1 combination with a mask), MultiprocessingHint.
void BM_WorkersThroughRunRows(benchmark::State& state) {
  Setup& setup = TheSetup();
  Ref mixer = setup.Mixer(state.range(1));
  auto* base =
      reinterpret_cast<pictures::FilterBase*>(setup.host.FindClass("MPImageFilter")->Data(mixer));
  Bytes picture = Pattern(kBytes), mask = Pattern(kBytes);
  Bytes planes[4];
  for (auto& plane : planes) plane = Pattern(kPixels);
  lumamix::ChannelJob job{};
  job.head.width = kSide;
  job.head.rows = kSide;
  job.head.hint = base->multiprocessingHint;
  job.bytesPerPixel = 4;
  job.sourcePixels = job.destPixels = picture.data();
  job.sourceRowBytes = job.destRowBytes = job.maskRowBytes = kSide * 4;
  job.maskPixels = mask.data();
  job.redArray = planes[0].data();
  job.greenArray = planes[1].data();
  job.blueArray = planes[2].data();
  job.alphaArray = planes[3].data();
  const pictures::RowWorker worker =
      state.range(0) == 0 ? lumamix::ExtractChannelsWorker : lumamix::CombineChannelsWorker;
  for (auto _ : state) {
    base->runRows(&job.head, worker, 2);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_WorkersThroughRunRows)
    ->ArgNames({"worker", "hint"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The host's part of an operation: a new 4096 x 4096 32-bit picture (filled
// white), which every combination pays before its rows run.
void BM_HostNewPicture(benchmark::State& state) {
  TheSetup();
  for (auto _ : state) host::Owned picture{host::NewPicture(kSide, kSide, 32)};
  SetBytes(state);
}
BENCHMARK(BM_HostNewPicture)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- OpenCV, the library a user would pick for the same work ------------------------
#ifdef LUMAMIX_BENCH_OPENCV

// cv::split of a 4-channel picture into four planes made once (the row
// kernels' counterpart), or into new planes each time (the host operation's).
void BM_OpenCV_Split(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto side = static_cast<int32_t>(state.range(0));
  const bool fresh = state.range(1) != 0;
  Bytes bytes = Pattern(size_t{static_cast<uint32_t>(side)} * side * 4);
  const cv::Mat picture(side, side, CV_8UC4, bytes.data());
  std::vector<cv::Mat> planes(4);
  for (auto& plane : planes) plane = cv::Mat(side, side, CV_8UC1, cv::Scalar(0));
  for (auto _ : state) {
    if (fresh) {
      std::vector<cv::Mat> made;
      cv::split(picture, made);
      benchmark::DoNotOptimize(made[0].data);
    } else {
      cv::split(picture, planes);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes.size());
}

// cv::merge of four planes into a picture made once, or into a new one each time.
void BM_OpenCV_Merge(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto side = static_cast<int32_t>(state.range(0));
  const bool fresh = state.range(1) != 0;
  const size_t pixels = size_t{static_cast<uint32_t>(side)} * side;
  Bytes bytes[4];
  std::vector<cv::Mat> planes;
  for (auto& plane : bytes) {
    plane = Pattern(pixels);
    planes.emplace_back(side, side, CV_8UC1, plane.data());
  }
  cv::Mat picture(side, side, CV_8UC4, cv::Scalar::all(255));
  for (auto _ : state) {
    if (fresh) {
      cv::Mat made;
      cv::merge(planes, made);
      benchmark::DoNotOptimize(made.data);
    } else {
      cv::merge(planes, picture);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state, pixels * 4);
}

BENCHMARK(BM_OpenCV_Split)
    ->ArgNames({"side", "fresh"})
    ->Args({512, 0})
    ->Args({kSide, 0})
    ->Args({kSide, 1})
    ->Unit(benchmark::kMicrosecond);
// The per-call sizes: into planes used before, and into new planes.
BENCHMARK(BM_OpenCV_Split)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{256, 1024}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_Merge)
    ->ArgNames({"side", "fresh"})
    ->Args({512, 0})
    ->Args({kSide, 0})
    ->Args({kSide, 1})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
