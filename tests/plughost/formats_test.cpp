// Pictures as people keep them, through the built command: PNG of every kind
// read as stored, BMP bit fields, JPEG in and out, masks and alpha, and headers
// that promise more than their files hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "plughost/image_io.h"

namespace plughost {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("plughost-formats-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs plughost (under a shell prefix such as "ulimit -v N;"); its exit status,
  // standard error in err.
  int Run(const std::string& arguments, std::string* err = nullptr,
          const std::string& prefix = "") const {
    const std::string errPath = Path("stderr.txt");
    const int status =
        std::system((prefix + std::string(PLUGHOST) + " " + arguments + " 2>" + errPath).c_str());
    if (err != nullptr) {
      std::ifstream in(errPath);
      err->assign(std::istreambuf_iterator<char>(in), {});
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // How a run of plughost ended, and the most memory it held.
  struct Outcome {
    int status = -1;
    long peakMiB = 0;
    std::string err;
  };
  // Runs plughost with the arguments (no shell between), its standard input from
  // a file or, with pipe set, from a pipe that gets the file's bytes.
  Outcome RunMeasured(const std::vector<std::string>& arguments, const std::string& input = "",
                      bool pipe = false) const {
    const std::string errPath = Path("stderr.txt");
    int ends[2] = {-1, -1};
    if (pipe && ::pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      int in = pipe ? ends[0] : open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) _exit(126);
      if (pipe) close(ends[1]);
      std::vector<char*> argv{const_cast<char*>(PLUGHOST)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PLUGHOST, argv.data());
      _exit(127);
    }
    if (pipe) {
      close(ends[0]);
      const std::string bytes = ReadFile(input);
      signal(SIGPIPE, SIG_IGN);  // plughost may stop reading early
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(ends[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(ends[1]);
    }
    int status = 0;
    rusage usage{};
    Outcome outcome;
    if (wait4(child, &status, 0, &usage) != child) return outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.peakMiB = usage.ru_maxrss / 1024;
    outcome.err = ReadFile(errPath);
    return outcome;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// A PNG written with libpng from stored rows, with an optional gAMA chunk,
// palette and transparency.
struct PngSpec {
  const char* name;
  int width, height, depth, colorType;
  bool interlaced;
  double gamma;                    // 0: no gAMA chunk
  std::vector<png_color> palette;  // palette files
  std::vector<uint8_t> trans;      // tRNS of a palette file
  // The stored sample of channel c (in file order) at x, y.
  std::function<unsigned(int x, int y, int c)> sample;
  // Expected blue, green, red, alpha after reading.
  std::function<std::array<int, 4>(int x, int y)> expected;
};

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

void WritePng(const std::string& path, const PngSpec& spec) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (spec.gamma > 0) png_set_gAMA(png, info, spec.gamma);
  if (!spec.palette.empty())
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.trans.empty())
    png_set_tRNS(png, info, spec.trans.data(), static_cast<int>(spec.trans.size()), nullptr);
  png_write_info(png, info);
  if (spec.depth < 8) png_set_packing(png);
  if (spec.depth == 16) png_set_swap(png);  // rows below hold little-endian samples
  const int channels = Channels(spec.colorType);
  const int bytes = spec.depth == 16 ? 2 : 1;
  std::vector<std::vector<uint8_t>> rows(spec.height,
                                         std::vector<uint8_t>(spec.width * channels * bytes));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const unsigned v = spec.sample(x, y, c);
        uint8_t* p = &rows[y][(x * channels + c) * bytes];
        p[0] = static_cast<uint8_t>(v);
        if (bytes == 2) p[1] = static_cast<uint8_t>(v >> 8);
      }
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

unsigned Hash(int x, int y, int c) {
  return (x * 7919u + y * 104729u + c * 1299709u) * 2654435761u >> 7;
}
int To8(unsigned v16) {
  return static_cast<int>(std::lround(v16 / 257.0));
}

TEST_F(FormatsTest, PngIsReadAsStoredInEveryKind) {
  if (!PngSupported()) GTEST_SKIP() << "no PNG in this build";
  const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 7}};
  const PngSpec specs[] = {
      {"8-bit RGB with gAMA 1/1.8",
       13,
       5,
       8,
       PNG_COLOR_TYPE_RGB,
       false,
       1 / 1.8,
       {},
       {},
       [](int x, int y, int c) { return Hash(x, y, c) & 255; },
       [](int x, int y) {
         return std::array<int, 4>{int(Hash(x, y, 2) & 255), int(Hash(x, y, 1) & 255),
                                   int(Hash(x, y, 0) & 255), 255};
       }},
      {"16-bit RGB",
       9,
       4,
       16,
       PNG_COLOR_TYPE_RGB,
       false,
       0,
       {},
       {},
       [](int x, int y, int c) { return Hash(x, y, c) & 0xFFFF; },
       [](int x, int y) {
         return std::array<int, 4>{To8(Hash(x, y, 2) & 0xFFFF), To8(Hash(x, y, 1) & 0xFFFF),
                                   To8(Hash(x, y, 0) & 0xFFFF), 255};
       }},
      {"16-bit grey and alpha, interlaced",
       11,
       9,
       16,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       true,
       0,
       {},
       {},
       [](int x, int y, int c) { return Hash(x, y, c) & 0xFFFF; },
       [](int x, int y) {
         const int g = To8(Hash(x, y, 0) & 0xFFFF);
         return std::array<int, 4>{g, g, g, To8(Hash(x, y, 1) & 0xFFFF)};
       }},
      {"1-bit grey",
       10,
       3,
       1,
       PNG_COLOR_TYPE_GRAY,
       false,
       0,
       {},
       {},
       [](int x, int y, int) { return (Hash(x, y, 0) >> 3) & 1; },
       [](int x, int y) {
         const int g = (Hash(x, y, 0) >> 3) & 1 ? 255 : 0;
         return std::array<int, 4>{g, g, g, 255};
       }},
      {"4-bit palette with transparency",
       7,
       6,
       4,
       PNG_COLOR_TYPE_PALETTE,
       false,
       0,
       palette,
       {255, 0, 128},
       [](int x, int y, int) { return Hash(x, y, 0) % 3; },
       [palette](int x, int y) {
         const int i = Hash(x, y, 0) % 3;
         const int a[] = {255, 0, 128};
         return std::array<int, 4>{palette[i].blue, palette[i].green, palette[i].red, a[i]};
       }},
      {"8-bit RGBA, interlaced",
       17,
       13,
       8,
       PNG_COLOR_TYPE_RGB_ALPHA,
       true,
       0.45455,
       {},
       {},
       [](int x, int y, int c) { return Hash(x, y, c) & 255; },
       [](int x, int y) {
         return std::array<int, 4>{int(Hash(x, y, 2) & 255), int(Hash(x, y, 1) & 255),
                                   int(Hash(x, y, 0) & 255), int(Hash(x, y, 3) & 255)};
       }},
  };
  for (const PngSpec& spec : specs) {
    SCOPED_TRACE(spec.name);
    WritePng(Path("in.png"), spec);
    // Inverted into a file format of our own making: the read is what shows.
    ASSERT_EQ(Run("apply invert " + Path("in.png") + " " + Path("out.bmp")), 0);
    Image out = ReadImage(Path("out.bmp"));
    ASSERT_EQ(out.width, spec.width);
    ASSERT_EQ(out.height, spec.height);
    const bool alpha = spec.colorType & PNG_COLOR_MASK_ALPHA || !spec.trans.empty();
    ASSERT_EQ(out.hasAlpha, alpha);
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x) {
        const auto want = spec.expected(x, y);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], 255 - want[c]) << x << "," << y;
        ASSERT_EQ(out.Pixel(x, y)[3], want[3]) << x << "," << y;
      }
  }
}

uint32_t Crc(const std::string& chunk) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
}
std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

TEST_F(FormatsTest, HeadersAreBelievedOnlyAsFarAsTheDataGoes) {
  // A PNG of a few hundred bytes declaring 16384 x 16384 RGBA: refused before the
  // 1 GiB picture is allocated (here under a 1 GiB address-space limit).
  if (PngSupported()) {
    std::string ihdr = Be32(16384) + Be32(16384) + std::string("\x08\x06\x00\x00\x00", 5);
    std::string idat(300, '\0');
    WriteBytes("bomb.png", std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
                               Chunk("IDAT", idat) + Chunk("IEND", ""));
    std::string err;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizer's shadow memory needs the address space
#else
    const std::string limit = "ulimit -v 1000000; ";
#endif
    EXPECT_EQ(Run("apply invert " + Path("bomb.png") + " " + Path("out.png"), &err, limit), 1);
    EXPECT_NE(err.find("too short for the picture its header declares"), std::string::npos) << err;
  }
  // A 54-byte BMP declaring 32768 x 32768 pixels, and one within the limit whose
  // pixel data is missing.
  for (auto [width, message] : {std::pair<uint32_t, const char*>{32768, "outside what plughost"},
                                {16000, "BMP pixel data is truncated"}}) {
    std::string bmp = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0", 8);
    for (uint32_t v : {width, width}) bmp += std::string{char(v), char(v >> 8), char(v >> 16), 0};
    bmp += std::string("\x01\0\x20\0", 4) + std::string(24, '\0');
    WriteBytes("big.bmp", bmp);
    std::string err;
    EXPECT_EQ(Run("apply invert " + Path("big.bmp") + " " + Path("out.bmp"), &err), 1);
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// ThreadSanitizer adds shadow memory of several times what the program touches
// (the bounds below hold under AddressSanitizer as they are).
#if defined(__SANITIZE_THREAD__)
constexpr long kMemoryScale = 6;
#else
constexpr long kMemoryScale = 1;
#endif

std::string Hostile(const std::string& name) {
  return std::string(HOSTILE) + "/" + name;
}

// Small files that cost much: each is read by path, from standard input that is
// the file, and through a pipe, and must end as it should within a memory bound
// far below what its header declares.
TEST_F(FormatsTest, HostileFilesCostLittle) {
  if (!PngSupported() || !JpegSupported()) GTEST_SKIP() << "no PNG or JPEG in this build";
  // A text chunk of 2 GiB declared, the others in its place: skipped unread.
  const std::string text = ReadFile(Hostile("long-text.png"));
  for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL"}) {
    std::string file = text;
    file.replace(file.find("tEXt"), 4, kind);
    WriteBytes(std::string("long-") + kind + ".png", file);
  }
  struct Case {
    std::string file;
    int status;
    const char* message;  // on standard error, when the status is 1
    long maxMiB;          // the peak each way of reading may reach
  };
  const Case cases[] = {
      {Path("long-tEXt.png"), 1, "the PNG data ends early", 64},
      {Path("long-zTXt.png"), 1, "the PNG data ends early", 64},
      {Path("long-iTXt.png"), 1, "the PNG data ends early", 64},
      {Path("long-sPLT.png"), 1, "the PNG data ends early", 64},
      {Path("long-pCAL.png"), 1, "the PNG data ends early", 64},
      // 16 KB of a 32767 x 8192 PNG (1 GiB as read): refused by its size; through
      // a pipe, the rows it holds are read (some 16 MB) before its end shows.
      {Hostile("cut-32767x8192.png"), 1, nullptr, 96},
      // Baseline Huffman coding needs two bits a block.
      {Hostile("huffman-16384x16384.jpg"), 1, nullptr, 64},
      // Arithmetic coding: 96 bytes are a valid 8192 x 8192 grey picture.
      {Hostile("arith-8192x8192.jpg"), 0, nullptr, 1024},
      {Hostile("scans-400.jpg"), 1, "JPEG files of more than 100 scans are not supported", 64},
      {Hostile("progressive-444-32767x8192.jpg"), 1, "would take 1536 MiB beside the picture", 64},
  };
  for (const Case& c : cases) {
    for (const auto& [input, pipe] :
         {std::pair<std::string, bool>{"", false}, {c.file, false}, {c.file, true}}) {
      const std::string way = input.empty() ? "by path" : pipe ? "through a pipe" : "from stdin";
      SCOPED_TRACE(c.file + " " + way);
      const Outcome run = RunMeasured(
          {"apply", "scale", input.empty() ? c.file : "-", Path("out.png"), "--size", "16x16"},
          input, pipe);
      EXPECT_EQ(run.status, c.status) << run.err;
      // Without a size, truncation shows only once the data ends.
      const char* message = c.message != nullptr ? c.message
                            : c.status == 1 && !pipe
                                ? "too short for the picture its header declares"
                                : nullptr;
      if (message != nullptr) {
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
      }
      EXPECT_LE(run.peakMiB, c.maxMiB * kMemoryScale);
      if (c.status == 0) {
        const Image out = ReadImage(Path("out.png"));
        EXPECT_EQ(out.width, 16);
        EXPECT_EQ(out.height, 16);
      }
    }
  }
}

// A 2 x 2, 32-bit BMP with a 40-byte header and the given compression, masks
// (after the header) and pixels (bottom-up, 4 bytes each).
std::string Bmp32(uint32_t compression, const std::vector<uint32_t>& masks,
                  const std::vector<uint32_t>& pixels, uint32_t headerSize = 40) {
  const auto le = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  std::string info = le(headerSize) + le(2) + le(2) + std::string("\x01\0\x20\0", 4) +
                     le(compression) + le(16) + le(2835) + le(2835) + le(0) + le(0);
  for (uint32_t m : masks) info += le(m);
  if (headerSize > 40) info.resize(headerSize, '\0');
  const uint32_t offset = 14 + static_cast<uint32_t>(info.size());
  std::string file = "BM" + le(offset + 16) + le(0) + le(offset) + info;
  for (uint32_t p : pixels) file += le(p);
  return file;
}

TEST_F(FormatsTest, BmpBitFieldsAreHonouredAndTheXByteIsNotAlpha) {
  const std::vector<uint32_t> pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  struct Case {
    const char* name;
    std::string file;
    // Byte (0 = lowest) of each pixel holding blue, green, red, alpha (-1: opaque).
    int place[4];
  };
  const Case cases[] = {
      {"plain 32-bit: the fourth byte is unused", Bmp32(0, {}, pixels), {0, 1, 2, -1}},
      {"bit fields in RGBA order",
       Bmp32(3, {0x000000FF, 0x0000FF00, 0x00FF0000}, pixels),
       {2, 1, 0, -1}},
      {"V4 header with an alpha mask",
       Bmp32(3, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, pixels, 108),
       {3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("in.bmp", c.file);
    Image read = ReadImage(Path("in.bmp"));
    ASSERT_EQ(read.hasAlpha, c.place[3] >= 0);
    ASSERT_EQ(Run("apply invert " + Path("in.bmp") + " " + Path("out.bmp")), 0);
    Image out = ReadImage(Path("out.bmp"));
    ASSERT_EQ(out.hasAlpha, c.place[3] >= 0);
    for (int i = 0; i < 4; ++i) {
      const int x = i % 2, y = 1 - i / 2;  // stored bottom-up
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(out.Pixel(x, y)[ch], 255 - ((pixels[i] >> (8 * c.place[ch])) & 255)) << i;
      ASSERT_EQ(out.Pixel(x, y)[3], c.place[3] < 0 ? 255 : (pixels[i] >> (8 * c.place[3])) & 255);
    }
  }
  WriteBytes("odd.bmp", Bmp32(3, {0x00000FF0, 0x0000F00F, 0x00FF0000}, pixels));
  std::string err;
  EXPECT_EQ(Run("apply invert " + Path("odd.bmp") + " " + Path("out.bmp"), &err), 1);
  EXPECT_NE(err.find("bit fields other than one whole byte"), std::string::npos) << err;
}

Image Random(int32_t w, int32_t h, bool alpha, uint32_t seed) {
  Image image;
  image.Start(w, h);
  image.hasAlpha = alpha;
  std::mt19937 random(seed);
  for (size_t i = 0; i < image.bgra.size(); ++i)
    image.bgra[i] = (i % 4 == 3 && !alpha) ? 255 : static_cast<uint8_t>(random());
  return image;
}

// Through a pipe (no size, no seeking) a picture reads as it does by path: an
// interlaced PNG, a BMP whose pixels start after a gap, a JPEG.
TEST_F(FormatsTest, PipedPicturesReadAsFilesDo) {
  std::vector<std::string> files;
  if (PngSupported()) {
    WritePng(Path("interlaced.png"), {"",
                                      13,
                                      11,
                                      8,
                                      PNG_COLOR_TYPE_RGB_ALPHA,
                                      true,
                                      0,
                                      {},
                                      {},
                                      [](int x, int y, int c) { return Hash(x, y, c) & 255; },
                                      nullptr});
    files.push_back("interlaced.png");
  }
  WriteImage(Path("plain.bmp"), Random(9, 7, false, 12));
  std::string gap = ReadFile(Path("plain.bmp"));
  gap.insert(54, 300, '\x55');  // the pixel offset (bytes 10 to 13) moves by 300
  gap[10] = static_cast<char>(54 + 300 - 256), gap[11] = 1;
  WriteBytes("gap.bmp", gap);
  files.push_back("gap.bmp");
  if (JpegSupported()) {
    WriteOptions options;
    options.quality = 75;
    WriteImage(Path("photo.jpg"), Random(40, 17, false, 13), options);
    files.push_back("photo.jpg");
  }
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Outcome byPath = RunMeasured({"apply", "invert", Path(name), Path("by-path.bmp")});
    const Outcome piped =
        RunMeasured({"apply", "invert", "-", Path("piped.bmp")}, Path(name), true);
    ASSERT_EQ(byPath.status, 0) << byPath.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Image a = ReadImage(Path("by-path.bmp")), b = ReadImage(Path("piped.bmp"));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.hasAlpha, b.hasAlpha);
    EXPECT_EQ(a.bgra, b.bgra);
  }
}

TEST_F(FormatsTest, MasksMustMatchAndAlphaStaysAlpha) {
  WriteImage(Path("in.bmp"), Random(6, 4, false, 1));
  WriteImage(Path("narrow.bmp"), Random(5, 4, false, 2));
  std::string err;
  // The library answers such a mask with INVALID_MASK and an unprocessed picture.
  EXPECT_EQ(Run("apply invert " + Path("in.bmp") + " " + Path("out.bmp") + " --mask " +
                    Path("narrow.bmp"),
                &err),
            1);
  EXPECT_NE(err.find("is 5 x 4 pixels but the picture"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("out.bmp")));

  // A black mask applies the effect, a white one keeps the picture.
  Image source = Random(6, 4, false, 3);
  Image mask = Random(6, 4, false, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t m = x < 3 ? 0 : 255;
      mask.Pixel(x, y)[0] = mask.Pixel(x, y)[1] = mask.Pixel(x, y)[2] = m;
    }
  WriteImage(Path("in.bmp"), source);
  WriteImage(Path("mask.bmp"), mask);
  ASSERT_EQ(
      Run("apply invert " + Path("in.bmp") + " " + Path("out.bmp") + " --mask " + Path("mask.bmp")),
      0);
  Image out = ReadImage(Path("out.bmp"));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = source.Pixel(x, y)[c];
        ASSERT_EQ(out.Pixel(x, y)[c], x < 3 ? 255 - s : 255 * s >> 8) << x << "," << y;
      }

  // extract writes alpha as alpha (255 opaque); combine reads it back as such.
  Image alpha = Random(5, 3, true, 5);
  WriteImage(Path("alpha.bmp"), alpha);
  ASSERT_EQ(Run("apply extract " + Path("alpha.bmp") + " " + Path("ch.bmp")), 0);
  Image a = ReadImage(Path("ch-alpha.bmp"));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(a.Pixel(x, y)[1], alpha.Pixel(x, y)[3]);
  ASSERT_EQ(Run("apply combine " + Path("ch.bmp") + " " + Path("back.bmp")), 0);
  Image back = ReadImage(Path("back.bmp"));
  ASSERT_TRUE(back.hasAlpha);
  EXPECT_EQ(back.bgra, alpha.bgra);

  // Channel files of different sizes are named, and an alpha file of another
  // size is not dropped silently.
  WriteImage(Path("ch-alpha.bmp"), Random(4, 3, false, 6));
  EXPECT_EQ(Run("apply combine " + Path("ch.bmp") + " " + Path("back2.bmp"), &err), 1);
  EXPECT_NE(err.find("ch-alpha.bmp is 4 x 3 pixels but " + Path("ch-red.bmp") + " is 5 x 3"),
            std::string::npos)
      << err;
  WriteImage(Path("ch-green.bmp"), Random(5, 2, false, 7));
  EXPECT_EQ(Run("apply combine " + Path("ch.bmp") + " " + Path("back2.bmp"), &err), 1);
  EXPECT_NE(err.find("ch-green.bmp is 5 x 2 pixels"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("back2.bmp")));
}

TEST_F(FormatsTest, JpegIsReadAndWritten) {
  if (!JpegSupported()) GTEST_SKIP() << "no JPEG in this build";
  Image source = Random(40, 24, false, 8);
  for (int y = 0; y < 24; ++y)  // smooth grey, so that quality 100 comes close
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c)
        source.Pixel(x, y)[c] = static_cast<uint8_t>(x * 5 + y * 3);  // grey: no chroma lost
  WriteImage(Path("in.bmp"), source);
  ASSERT_EQ(Run("apply invert " + Path("in.bmp") + " " + Path("out.jpg") + " --quality 100"), 0);
  Image jpeg = ReadImage(Path("out.jpg"));
  ASSERT_EQ(jpeg.width, 40);
  ASSERT_EQ(jpeg.height, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(jpeg.Pixel(x, y)[c], 255 - source.Pixel(x, y)[c], 6) << x << "," << y;
  ASSERT_EQ(Run("apply invert " + Path("in.bmp") + " " + Path("low.jpg") + " --quality 10"), 0);
  EXPECT_LT(fs::file_size(Path("low.jpg")), fs::file_size(Path("out.jpg")));

  // A JPEG as input: its decoded pixels, inverted.
  ASSERT_EQ(Run("apply invert " + Path("out.jpg") + " " + Path("again.bmp")), 0);
  Image again = ReadImage(Path("again.bmp"));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(again.Pixel(x, y)[c], 255 - jpeg.Pixel(x, y)[c]);

  // A truncated JPEG is an error, not a picture patched with grey.
  const std::string whole = [&] {
    std::ifstream in(Path("out.jpg"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  WriteBytes("cut.jpg", whole.substr(0, whole.size() / 2));
  std::string err;
  EXPECT_EQ(Run("apply invert " + Path("cut.jpg") + " " + Path("cut.bmp"), &err), 1);
  EXPECT_NE(err.find("cut.jpg: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("cut.bmp")));
}

// Tone effects go by in bands of rows where the input delivers its rows in
// order. The result is byte for byte the whole picture's (standard output always
// gets the whole picture), a PNG whose metadata follows its pixels is read again
// whole, and a file that fails part way leaves no output.
TEST_F(FormatsTest, ToneEffectsInBandsGiveTheWholePicturesResult) {
  if (!PngSupported() || !JpegSupported()) GTEST_SKIP() << "no PNG or JPEG in this build";
  // 256 pixels wide: three bands, the last shorter.
  const int32_t width = 256, height = 20000;
  ImageMetadata metadata;
  metadata.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  metadata.icc.assign(300, 7);
  metadata.gama = {0, 0, 0xB1, 0x8F};
  WriteOptions kept;
  kept.metadata = &metadata;
  WriteImage(Path("alpha.png"), Random(width, height, true, 21), kept);
  WriteImage(Path("colour.jpg"), Random(width, height, false, 22), kept);
  // A BMP stored top-down: the rows of a bottom-up one reversed, its height negated.
  WriteImage(Path("up.bmp"), Random(width, height, false, 23));
  std::string bmp = ReadFile(Path("up.bmp"));
  const size_t rowBytes = width * 3, offset = bmp.size() - rowBytes * height;
  std::string down = bmp.substr(0, offset);
  for (int32_t y = height - 1; y >= 0; --y) down += bmp.substr(offset + y * rowBytes, rowBytes);
  const int32_t negative = -height;
  std::memcpy(&down[22], &negative, 4);
  WriteBytes("down.bmp", down);
  // An eXIf chunk after the pixels, just before IEND.
  WriteImage(Path("plain.png"), Random(width, height, false, 24));
  std::string late = ReadFile(Path("plain.png"));
  const std::string exif = "eXIfMM\0*\0\0\0\x08\0\0"s;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(exif.data()), exif.size());
  const std::string chunk = std::string{0, 0, 0, static_cast<char>(exif.size() - 4)} + exif +
                            std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                        static_cast<char>(crc >> 8), static_cast<char>(crc)};
  late.insert(late.size() - 12, chunk);
  WriteBytes("late.png", late);

  const struct {
    const char* input;
    const char* effect;
    const char* format;
  } cases[] = {
      {"alpha.png", "invert", "png"},
      {"alpha.png", "brightness --value 40", "png"},
      {"alpha.png", "contrast --value 30 --ignore-alpha", "png"},
      {"alpha.png", "invert --strip", "png"},
      {"alpha.png", "sepia --value 20", "jpeg"},
      {"colour.jpg", "colorfilter --red 10 --blue -20", "jpeg"},
      {"colour.jpg", "grayscale --threads 3", "png"},
      {"down.bmp", "invert", "png"},
      {"late.png", "invert", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.effect);
    const std::string command = std::string("apply ") + c.effect + " " + Path(c.input) + " ";
    const std::string banded = Path(std::string("banded.") + c.format);
    ASSERT_EQ(Run(command + banded), 0);
    ASSERT_EQ(Run(command + "- --format " + c.format + " >" + Path("whole")), 0);
    const std::string result = ReadFile(banded);
    EXPECT_TRUE(result == ReadFile(Path("whole")));
    if (std::string(c.input) == "late.png") {
      EXPECT_NE(result.find(exif), std::string::npos);
    }
  }

  // Cut in its second band: the first band was written, and is gone.
  const std::string whole = ReadFile(Path("alpha.png"));
  WriteBytes("cut.png", whole.substr(0, whole.size() / 2));
  for (const char* output : {"cut.png", "cut.jpg"}) {
    std::string err;
    EXPECT_EQ(
        Run("apply invert " + Path("cut.png") + " " + Path(std::string("out-") + output), &err), 1);
    EXPECT_NE(err.find("the PNG data ends early"), std::string::npos) << err;
  }
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().rfind("out-", 0), std::string::npos) << entry.path();
}

// A tone effect on a big picture holds a band of it, not the picture (128 MiB).
// The bound is as loose as the ones above: the child's peak counts the test
// process it was forked from.
TEST_F(FormatsTest, ToneEffectsOfABigPictureCostABand) {
  if (!PngSupported() || !JpegSupported()) GTEST_SKIP() << "no PNG or JPEG in this build";
  // The picture is made by plughost's fill, through pixelgrid.
  if (!fs::exists(fs::path(PLUGHOST).parent_path() / host::Host::PluginFileName("pixelgrid")))
    GTEST_SKIP() << "pixelgrid is not part of this build";
  ASSERT_EQ(Run("fill " + Path("big.png") + " --size 4096x8192 --rect 0,0,100,100,ff0000"), 0);
  ASSERT_EQ(Run("apply invert " + Path("big.png") + " " + Path("big.jpg")), 0);
  const std::vector<std::string> runs[] = {
      {"apply", "invert", Path("big.png"), Path("out.png")},
      {"apply", "brightness", Path("big.jpg"), Path("out.jpg"), "--value", "20"},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[2]);
    const Outcome run = RunMeasured(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(run.peakMiB, 64 * kMemoryScale);
  }
  Image out = ReadImage(Path("out.png"));
  ASSERT_EQ(out.width, 4096);
  EXPECT_EQ(out.Pixel(0, 0)[2], 0);  // the red rectangle, inverted
  EXPECT_EQ(out.Pixel(4095, 8191)[2], 255 - ReadImage(Path("big.png")).Pixel(4095, 8191)[2]);
}

}  // namespace
}  // namespace plughost
