// Row workers of the scale effect. Every value is computed in double precision
// in the order the formulas give, so each fast path (cached interpolated rows,
// several rows or columns at once, a reciprocal for power-of-two steps) gives
// the same bits as the pixel-by-pixel formula.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lumascale/scale_job.h"

namespace lumascale {
namespace {

bool gFailScratch = false;

// Bytes 0 to 2 of each pixel are computed; byte 3 is never written.
constexpr int kChannels = 3;

// One picture of a job: the colour pictures, or the masks.
struct Plane {
  const uint8_t* source;
  int32_t sourceRowBytes;
  uint8_t* dest;
  int32_t destRowBytes;
  int32_t bytesPerPixel;

  const uint8_t* SourceRow(int32_t r) const {
    return source + static_cast<intptr_t>(r) * sourceRowBytes;
  }
  uint8_t* DestRow(int32_t r) const { return dest + static_cast<intptr_t>(r) * destRowBytes; }
};

Plane ColourPlane(const ScaleJob& job) {
  return {job.sourcePixels, job.sourceRowBytes, job.destPixels, job.destRowBytes,
          job.bytesPerPixel};
}

Plane MaskPlane(const ScaleJob& job) {
  return {job.maskPixels, job.maskRowBytes, job.destMaskPixels, job.destMaskRowBytes, 4};
}

void CountItemDone(ScaleJob& job) {
  __atomic_fetch_add(&job.head.rowsDone, 1, __ATOMIC_RELAXED);
}

uint8_t Truncated(double v) {
  return static_cast<uint8_t>(std::min(static_cast<int32_t>(v), 255));
}

uint8_t Rounded(double v) {
  return static_cast<uint8_t>(std::min(RoundHalfUp(v), 255));
}

// x / step; a power-of-two step has an exact reciprocal, whose product has the
// same bits as the quotient.
class Divider {
 public:
  explicit Divider(double step) : step_(step), reciprocal_(1.0 / step) {
    uint64_t bits;
    std::memcpy(&bits, &step, sizeof bits);
    exact_ = (bits & ((uint64_t{1} << 52) - 1)) == 0 && step > 0.0;
  }
  double operator()(double x) const { return exact_ ? x * reciprocal_ : x / step_; }
  bool Exact() const { return exact_; }
  double Reciprocal() const { return reciprocal_; }
  double Step() const { return step_; }

 private:
  double step_;
  double reciprocal_;
  bool exact_;
};

// --- bilinear ----------------------------------------------------------------

// Where destination index i samples a source of size pixels: the two
// neighbours and the weight of the second.
struct Sample {
  int32_t lo, hi;
  double frac;
};

Sample SampleAt(int32_t i, double step, int32_t size) {
  const double f = i * step;
  // f < size for every valid step; the bound only keeps reads inside the rows.
  const int32_t lo = std::min(static_cast<int32_t>(f), size - 1);
  const int32_t hi = lo + 1 >= size ? lo : lo + 1;
  return {lo, hi, f - lo};
}

// One pixel of the bilinear formula, for the scratch-free path.
template <int BPP>
void BilinearPixel(const Plane& plane, const Sample& sx, const Sample& sy, uint8_t* out) {
  const uint8_t* r0 = plane.SourceRow(sy.lo);
  const uint8_t* r1 = plane.SourceRow(sy.hi);
  const double dx = sx.frac, dy = sy.frac;
  for (int c = 0; c < kChannels; ++c) {
    const double top = r0[sx.lo * BPP + c] * (1.0 - dx) + r0[sx.hi * BPP + c] * dx;
    const double bottom = r1[sx.lo * BPP + c] * (1.0 - dx) + r1[sx.hi * BPP + c] * dx;
    out[c] = Truncated(top * (1.0 - dy) + bottom * dy);
  }
}

// Destination columns of a bilinear job, shared by the colour and mask planes.
struct Column {
  int32_t lo, hi;
  double w0, w1;  // 1 - dx, dx
};

// The bilinear rows of one plane. The horizontally interpolated source rows
// (top = P[x0] (1 - dx) + P[x1] dx, per channel) are kept between destination
// rows, so an enlargement interpolates each source row once; each destination
// byte is then top (1 - dy) + bottom dy. A row with dy = 0 is top itself
// (top * 1 + bottom * 0 = top).
template <int BPP>
class BilinearRows {
 public:
  BilinearRows(const Plane& plane, const ScaleJob& job, const Column* columns)
      : plane_(plane), job_(job), columns_(columns), width_(job.head.width) {
    const size_t values = static_cast<size_t>(width_) * kChannels;
    scratch_.reset(gFailScratch ? nullptr : new (std::nothrow) double[2 * values]);
    bytes_.reset(gFailScratch || BPP == 3 ? nullptr : new (std::nothrow) uint8_t[values]);
    if (scratch_) top_ = scratch_.get(), bottom_ = top_ + values;
  }

  bool Ready() const { return columns_ != nullptr && scratch_ && (BPP == 3 || bytes_); }

  void Row(int32_t y) {
    if (!Ready()) return DirectRow(y);
    const Sample sy = SampleAt(y, job_.yStep, job_.sourceHeight);
    const double* top = Interpolated(sy.lo, false);
    uint8_t* out = BPP == 3 ? plane_.DestRow(y) : bytes_.get();
    const int32_t n = width_ * kChannels;
    if (sy.frac == 0.0) {
      for (int32_t k = 0; k < n; ++k) out[k] = Truncated(top[k]);
    } else {
      const double* bottom = sy.hi == sy.lo ? top : Interpolated(sy.hi, true);
      const double w0 = 1.0 - sy.frac, w1 = sy.frac;
      for (int32_t k = 0; k < n; ++k) out[k] = Truncated(top[k] * w0 + bottom[k] * w1);
    }
    if constexpr (BPP == 4) {
      uint8_t* d = plane_.DestRow(y);
      for (int32_t x = 0; x < width_; ++x)
        for (int c = 0; c < kChannels; ++c) d[x * 4 + c] = out[x * kChannels + c];
    }
  }

 private:
  // The interpolated source row r in the top or bottom buffer, reusing what the
  // previous destination row left.
  const double* Interpolated(int32_t r, bool bottom) {
    double*& buffer = bottom ? bottom_ : top_;
    int32_t& held = bottom ? bottomRow_ : topRow_;
    int32_t& other = bottom ? topRow_ : bottomRow_;
    if (held == r) return buffer;
    if (other == r) {
      std::swap(top_, bottom_);
      std::swap(topRow_, bottomRow_);
      return buffer;
    }
    const uint8_t* s = plane_.SourceRow(r);
    for (int32_t x = 0; x < width_; ++x) {
      const Column& col = columns_[x];
      const uint8_t* p0 = s + col.lo * BPP;
      const uint8_t* p1 = s + col.hi * BPP;
      for (int c = 0; c < kChannels; ++c)
        buffer[x * kChannels + c] = p0[c] * col.w0 + p1[c] * col.w1;
    }
    held = r;
    return buffer;
  }

  void DirectRow(int32_t y) {
    const Sample sy = SampleAt(y, job_.yStep, job_.sourceHeight);
    uint8_t* d = plane_.DestRow(y);
    for (int32_t x = 0; x < width_; ++x)
      BilinearPixel<BPP>(plane_, SampleAt(x, job_.xStep, job_.sourceWidth), sy, d + x * BPP);
  }

  Plane plane_;
  const ScaleJob& job_;
  const Column* columns_;
  int32_t width_;
  std::unique_ptr<double[]> scratch_;
  std::unique_ptr<uint8_t[]> bytes_;
  double* top_ = nullptr;
  double* bottom_ = nullptr;
  int32_t topRow_ = -1, bottomRow_ = -1;
};

std::unique_ptr<Column[]> Columns(const ScaleJob& job) {
  if (gFailScratch) return nullptr;
  std::unique_ptr<Column[]> columns(new (std::nothrow) Column[job.head.width]);
  if (!columns) return nullptr;
  for (int32_t x = 0; x < job.head.width; ++x) {
    const Sample s = SampleAt(x, job.xStep, job.sourceWidth);
    columns[x] = {s.lo, s.hi, 1.0 - s.frac, s.frac};
  }
  return columns;
}

template <int BPP>
void BilinearRange(const RowRange& range, ScaleJob& job, bool withMask) {
  const auto columns = Columns(job);
  BilinearRows<BPP> colour(ColourPlane(job), job, columns.get());
  if (!withMask) {
    for (int32_t y = range.first; y < range.end; ++y) {
      colour.Row(y);
      CountItemDone(job);
    }
    return;
  }
  BilinearRows<4> mask(MaskPlane(job), job, columns.get());
  for (int32_t y = range.first; y < range.end; ++y) {
    colour.Row(y);
    mask.Row(y);
    CountItemDone(job);
  }
}

void Bilinear(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = *reinterpret_cast<ScaleJob*>(range.job);
  if (job.bytesPerPixel == 3)
    BilinearRange<3>(range, job, withMask);
  else
    BilinearRange<4>(range, job, withMask);
}

// --- horizontal area average ---------------------------------------------------

// Kept per row: the three running sums.
struct Sums {
  double s[kChannels];
};

// Area-averages K source rows at once; all rows share the span positions, so
// pos is advanced once per source column for all of them.
template <int BPP, int K>
void AverageRows(const Plane& plane, int32_t firstRow, const ScaleJob& job) {
  const uint8_t* src[K];
  uint8_t* dst[K];
  Sums sums[K] = {};
  for (int r = 0; r < K; ++r) {
    src[r] = plane.SourceRow(firstRow + r);
    dst[r] = plane.DestRow(firstRow + r);
  }
  const Divider divide(job.xStep);
  const double step = job.xStep;
  double pos = 0.0;
  int32_t written = 0;
  for (int32_t i = 0; i < job.head.width; ++i) {
    pos = pos + 1.0;
    if (pos >= step) {
      pos = pos - step;
      const double w = 1.0 - pos;
      if (written < job.destWidth)
        for (int r = 0; r < K; ++r)
          for (int c = 0; c < kChannels; ++c)
            dst[r][written * BPP + c] = Rounded(divide(src[r][i * BPP + c] * w + sums[r].s[c]));
      for (int r = 0; r < K; ++r)
        for (int c = 0; c < kChannels; ++c) sums[r].s[c] = src[r][i * BPP + c] * pos;
      ++written;
    } else {
      for (int r = 0; r < K; ++r)
        for (int c = 0; c < kChannels; ++c) sums[r].s[c] += src[r][i * BPP + c];
    }
  }
  // The last span, when accumulated rounding left it a hair short of the step.
  if (written < job.destWidth && pos > 0.0)
    for (int r = 0; r < K; ++r)
      for (int c = 0; c < kChannels; ++c) dst[r][written * BPP + c] = Rounded(sums[r].s[c] / pos);
}

// Four rows at a time keep twelve independent sums in flight.
constexpr int kRowGroup = 4;

template <int BPP>
void HorizontalRange(const RowRange& range, ScaleJob& job, bool withMask) {
  const Plane colour = ColourPlane(job);
  const Plane mask = MaskPlane(job);
  int32_t y = range.first;
  for (; y + kRowGroup <= range.end; y += kRowGroup) {
    AverageRows<BPP, kRowGroup>(colour, y, job);
    if (withMask) AverageRows<4, kRowGroup>(mask, y, job);
    for (int r = 0; r < kRowGroup; ++r) CountItemDone(job);
  }
  for (; y < range.end; ++y) {
    AverageRows<BPP, 1>(colour, y, job);
    if (withMask) AverageRows<4, 1>(mask, y, job);
    CountItemDone(job);
  }
}

void HorizontalAverage(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = *reinterpret_cast<ScaleJob*>(range.job);
  if (job.bytesPerPixel == 3)
    HorizontalRange<3>(range, job, withMask);
  else
    HorizontalRange<4>(range, job, withMask);
}

// --- vertical area average ---------------------------------------------------------

// Columns walked down together: their sums fit in the stack and each source
// row is read as one contiguous run.
constexpr int32_t kStripPixels = 256;

// Writes bytes 0 to 2 of n pixels.
template <int BPP>
void StorePixels(uint8_t* dest, const uint8_t* values, int32_t n) {
  if constexpr (BPP == 3) {
    std::memcpy(dest, values, static_cast<size_t>(n) * 3);
  } else {
    for (int32_t x = 0; x < n; ++x)
      for (int c = 0; c < kChannels; ++c) dest[x * 4 + c] = values[x * 4 + c];
  }
}

// Area-averages the columns first ... first + n - 1 (n <= kStripPixels) down the
// whole picture. Every byte of a pixel is averaged alike (for 4-byte pixels the
// fourth too, which is never stored), so the sums form one contiguous run.
template <int BPP>
void AverageColumns(const Plane& plane, int32_t first, int32_t n, const ScaleJob& job) {
  double sums[kStripPixels * BPP];
  uint8_t values[kStripPixels * BPP];
  const int32_t bytes = n * BPP;
  const intptr_t offset = static_cast<intptr_t>(first) * BPP;
  std::fill(sums, sums + bytes, 0.0);
  const Divider divide(job.yStep);
  const double step = job.yStep;
  double pos = 0.0;
  int32_t written = 0;
  for (int32_t y = 0; y < job.sourceHeight; ++y) {
    const uint8_t* s = plane.SourceRow(y) + offset;
    pos = pos + 1.0;
    if (pos >= step) {
      pos = pos - step;
      const double w = 1.0 - pos;
      // A further completed span is counted but not written.
      if (written < job.destHeight) {
        if (divide.Exact()) {
          const double m = divide.Reciprocal();
          for (int32_t k = 0; k < bytes; ++k) values[k] = Rounded((s[k] * w + sums[k]) * m);
        } else {
          for (int32_t k = 0; k < bytes; ++k) values[k] = Rounded((s[k] * w + sums[k]) / step);
        }
        StorePixels<BPP>(plane.DestRow(written) + offset, values, n);
      }
      for (int32_t k = 0; k < bytes; ++k) sums[k] = s[k] * pos;
      ++written;
    } else {
      for (int32_t k = 0; k < bytes; ++k) sums[k] += s[k];
    }
  }
  if (written < job.destHeight && pos > 0.0) {
    for (int32_t k = 0; k < bytes; ++k) values[k] = Rounded(sums[k] / pos);
    StorePixels<BPP>(plane.DestRow(written) + offset, values, n);
  }
}

template <int BPP>
void VerticalRange(const RowRange& range, ScaleJob& job, bool withMask) {
  const Plane colour = ColourPlane(job);
  const Plane mask = MaskPlane(job);
  for (int32_t x = range.first; x < range.end; x += kStripPixels) {
    const int32_t n = std::min(kStripPixels, range.end - x);
    AverageColumns<BPP>(colour, x, n, job);
    if (withMask) AverageColumns<4>(mask, x, n, job);
    for (int32_t k = 0; k < n; ++k) CountItemDone(job);
  }
}

void VerticalAverage(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = *reinterpret_cast<ScaleJob*>(range.job);
  if (job.bytesPerPixel == 3)
    VerticalRange<3>(range, job, withMask);
  else
    VerticalRange<4>(range, job, withMask);
}

}  // namespace

uint32_t LUMATONE_THREAD_CALL BilinearWorker(void* range) {
  Bilinear(range, false);
  return 0;
}

uint32_t LUMATONE_THREAD_CALL BilinearMaskWorker(void* range) {
  Bilinear(range, true);
  return 0;
}

uint32_t LUMATONE_THREAD_CALL HorizontalAverageWorker(void* range) {
  HorizontalAverage(range, false);
  return 0;
}

uint32_t LUMATONE_THREAD_CALL HorizontalAverageMaskWorker(void* range) {
  HorizontalAverage(range, true);
  return 0;
}

uint32_t LUMATONE_THREAD_CALL VerticalAverageWorker(void* range) {
  VerticalAverage(range, false);
  return 0;
}

uint32_t LUMATONE_THREAD_CALL VerticalAverageMaskWorker(void* range) {
  VerticalAverage(range, true);
  return 0;
}

void SetScratchFailureForTesting(bool fail) {
  gFailScratch = fail;
}

}  // namespace lumascale
