// OpenCV's nearest operations to the tone effects and the blend, on one thread
// over 4096 x 4096 pictures of random bytes (4 bytes a pixel, or 3 with /24),
// from one picture into another made once: what a user would call instead of
// our effects. Compared in ./run bench's table with the effects' benchmarks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

namespace {

constexpr int kSide = 4096;

cv::Mat RandomPicture(int channels, uint32_t seed) {
  cv::Mat picture(kSide, kSide, CV_8UC(channels));
  std::mt19937 random(seed);
  for (size_t i = 0; i < picture.total() * picture.elemSize(); ++i)
    picture.data[i] = uint8_t(random());
  return picture;
}

using Operation = std::function<void(const cv::Mat& source, cv::Mat& destination)>;

void Run(benchmark::State& state, int channels, const Operation& operation) {
  cv::setNumThreads(1);
  const cv::Mat source = RandomPicture(channels, 1);
  cv::Mat destination = RandomPicture(channels, 2);
  for (auto _ : state) {
    operation(source, destination);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(source.total() * source.elemSize()));
}

// The contrast effect's curve for value 35, as a 256-entry table.
cv::Mat ContrastTable() {
  cv::Mat table(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i)
    table.at<uint8_t>(i) = cv::saturate_cast<uint8_t>((i - 128) * 1.35 * 1.35 + 128);
  return table;
}

int Register() {
  struct Entry {
    const char* name;
    Operation operation;
  };
  const cv::Mat contrast = ContrastTable();
  // Sepia: grey by the NTSC weights, plus a tone per channel.
  const cv::Mat sepia3 = (cv::Mat_<float>(3, 4) << 0.114f, 0.587f, 0.299f, 20.f,  //
                          0.114f, 0.587f, 0.299f, 10.f,                           //
                          0.114f, 0.587f, 0.299f, -10.f);
  const cv::Mat sepia4 = (cv::Mat_<float>(3, 5) << 0.114f, 0.587f, 0.299f, 0.f, 20.f,  //
                          0.114f, 0.587f, 0.299f, 0.f, 10.f,                           //
                          0.114f, 0.587f, 0.299f, 0.f, -10.f);
  const Entry entries[] = {
      {"Add", [](const cv::Mat& s, cv::Mat& d) { cv::add(s, cv::Scalar(40, 40, 40, 0), d); }},
      {"BitwiseNot", [](const cv::Mat& s, cv::Mat& d) { cv::bitwise_not(s, d); }},
      {"Lut", [contrast](const cv::Mat& s, cv::Mat& d) { cv::LUT(s, contrast, d); }},
      {"CvtColorGrey",
       [](const cv::Mat& s, cv::Mat& d) {
         static cv::Mat grey(kSide, kSide, CV_8UC1);
         cv::cvtColor(s, grey, s.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
         benchmark::DoNotOptimize(d.data);
       }},
      {"TransformSepia",
       [sepia3, sepia4](const cv::Mat& s, cv::Mat& d) {
         // Three channels out: the picture's own for 24 bits, a second one for 32.
         static cv::Mat three(kSide, kSide, CV_8UC3);
         cv::transform(s, s.channels() == 3 ? d : three, s.channels() == 3 ? sepia3 : sepia4);
       }},
  };
  for (int channels : {4, 3}) {
    for (const Entry& e : entries) {
      const std::string name = std::string("OpenCV/") + e.name + "/" + std::to_string(channels * 8);
      benchmark::RegisterBenchmark(name.c_str(), Run, channels, e.operation)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  // The blend's normal mode at half opacity.
  benchmark::RegisterBenchmark(
      "OpenCV/AddWeighted/32",
      [](benchmark::State& state) {
        cv::setNumThreads(1);
        const cv::Mat source = RandomPicture(4, 1), fill = RandomPicture(4, 3);
        cv::Mat destination = RandomPicture(4, 2);
        for (auto _ : state) {
          cv::addWeighted(source, 0.5, fill, 0.5, 0, destination);
          benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.total() * 4));
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
