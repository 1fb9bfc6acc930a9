// Row workers of the scale effect. Every value is computed in double precision
// in the order the formulas give, lane by lane in SSE2 registers, so each fast
// path (cached interpolated rows, several rows or columns at once, a reciprocal
// for power-of-two steps) gives the same bits as the pixel-by-pixel formula.
// Area averages over whole power-of-two steps, where those doubles only ever
// hold integers, are done in integers with the same results; halving steps run
// the kernels of the process's instruction set level (halving_kernels.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lumascale/byte_moves.h"
#include "lumascale/halving_kernels.h"
#include "lumascale/scale_job.h"

namespace lumascale {
namespace {

using detail::KeepFourthBytes;
using detail::Load16;
using detail::Moved;
using detail::Or;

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

uint8_t Truncated(double v) {
  return static_cast<uint8_t>(std::min(static_cast<int32_t>(v), 255));
}

uint8_t Rounded(double v) {
  return static_cast<uint8_t>(std::min(RoundHalfUp(v), 255));
}

// Division by a step: a power-of-two step has an exact reciprocal, and the
// product with it has the same bits as the quotient.
class Divider {
 public:
  explicit Divider(double step) : reciprocal_(1.0 / step) {
    uint64_t bits;
    std::memcpy(&bits, &step, sizeof bits);
    exact_ = (bits & ((uint64_t{1} << 52) - 1)) == 0 && step > 0.0;
  }
  bool Exact() const { return exact_; }
  double Reciprocal() const { return reciprocal_; }

 private:
  double reciprocal_;
  bool exact_;
};

// --- SSE2 lanes --------------------------------------------------------------------

// The bytes of one pixel as two pairs of doubles, (0, 1) and (2, 3). bytes: 4,
// or 3 where the byte after a 3-byte pixel lies outside the row (it reads as 0
// then); lanes of bytes that are not the pixel's are computed and never stored.
struct Pair2 {
  __m128d lo, hi;
};

inline Pair2 LoadPixel(const uint8_t* p, int bytes) {
  int32_t word = 0;
  // Two fixed sizes, so that neither copy becomes a call.
  if (bytes == 4)
    std::memcpy(&word, p, 4);
  else
    std::memcpy(&word, p, 3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)))};
}

// Doubling 3-byte pixels, four source pixels into eight destination pixels at a
// time: t and b are the two source rows, d the destination row (see
// DoubledRow). The sums are taken in 16-bit lanes over source byte k (pixel
// k / 3) and k + 3 (its right neighbour); the even pixels' bytes (e) and the odd
// ones' (o) are then interleaved three by three with shifts and masks. Reads 19
// bytes from each row's pixel i, so it stops 7 pixels before the end; returns
// the pixels done.
int32_t DoublePixels3Sse2(const uint8_t* t, const uint8_t* b, uint8_t* d, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 7 <= width; i += 4) {
    const uint8_t* top = t + intptr_t{i} * 3;
    const uint8_t* bottom = b + intptr_t{i} * 3;
    const __m128i t0 = Load16(top), t1 = Load16(top + 3);
    const __m128i b0 = Load16(bottom), b1 = Load16(bottom + 3);
    const __m128i columnLo =
        _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero));
    const __m128i columnHi =
        _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero));
    const __m128i nextLo = _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero));
    const __m128i nextHi = _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero));
    const __m128i e = _mm_packus_epi16(_mm_srli_epi16(columnLo, 1), _mm_srli_epi16(columnHi, 1));
    const __m128i o = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(columnLo, nextLo), 2),
                                       _mm_srli_epi16(_mm_add_epi16(columnHi, nextHi), 2));
    // Destination bytes 6g ... 6g + 2 are e's group g (bytes 3g ... 3g + 2),
    // 6g + 3 ... 6g + 5 o's.
    const __m128i low =
        Or(Or(Or(Moved<0, 0, 3>(e), Moved<3, 0, 3>(o)), Or(Moved<3, 3, 3>(e), Moved<6, 3, 3>(o))),
           Or(Moved<6, 6, 3>(e), Moved<9, 6, 1>(o)));
    const __m128i high = Or(Or(Moved<-7, 7, 2>(o), Moved<-7, 9, 3>(e)), Moved<-4, 9, 3>(o));
    uint8_t* out = d + intptr_t{i} * 6;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
  }
  return i;
}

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
// (top = P[x0] (1 - dx) + P[x1] dx, per byte) are kept between destination
// rows, so an enlargement interpolates each source row once; each destination
// byte is then top (1 - dy) + bottom dy. A row with dy = 0 is top itself
// (top * 1 + bottom * 0 = top).
template <int BPP>
class BilinearRows {
 public:
  BilinearRows(const Plane& plane, const ScaleJob& job, const Column* columns)
      : plane_(plane), job_(job), columns_(columns), width_(job.head.width) {
    // Each column its own source pixel (dx = 0 everywhere): top = P[x0] * 1 +
    // P[x1] * 0 = P[x0], the source row itself.
    copies_ = job.xStep == 1.0 && width_ == job.sourceWidth;
    // Doubling both ways: every weight is 0, 0.5 or 1, so every double of the
    // formula is an exact multiple of 1/4 and the truncated result is an
    // integer average of two or four source bytes.
    doubles_ = job.xStep == 0.5 && job.yStep == 0.5 && width_ == 2 * job.sourceWidth;
    // Enlarging, each source pixel serves several columns: it is converted once.
    converts_ = !copies_ && job.xStep < 1.0;
    const size_t values = static_cast<size_t>(width_) * BPP;
    const size_t converted = converts_ ? static_cast<size_t>(job.sourceWidth) * BPP : 0;
    scratch_.reset(gFailScratch ? nullptr : new (std::nothrow) double[2 * values + converted]);
    if (scratch_) top_ = scratch_.get(), bottom_ = top_ + values, converted_ = bottom_ + values;
  }

  bool Ready() const { return columns_ != nullptr && scratch_; }

  void Row(int32_t y) {
    if (!Ready()) return DirectRow(y);
    if (doubles_) return DoubledRow(y);
    const Sample sy = SampleAt(y, job_.yStep, job_.sourceHeight);
    const double* top = Interpolated(sy.lo, false);
    uint8_t* d = plane_.DestRow(y);
    const double* bottom = sy.frac == 0.0 || sy.hi == sy.lo ? top : Interpolated(sy.hi, true);
    const int32_t n = width_ * BPP;
    int32_t k = 0;
    if (sy.frac == 0.0) {
      for (; k + 16 <= n; k += 16) Store16<false>(d + k, top + k, top + k, 1.0, 0.0);
    } else {
      for (; k + 16 <= n; k += 16)
        Store16<true>(d + k, top + k, bottom + k, 1.0 - sy.frac, sy.frac);
    }
    // The last pixels one byte at a time.
    for (; k < n; ++k)
      if (BPP == 3 || k % 4 != 3)
        d[k] = Truncated(sy.frac == 0.0 ? top[k] : top[k] * (1.0 - sy.frac) + bottom[k] * sy.frac);
  }

 private:
  // Sixteen destination bytes from sixteen interpolated values: truncated, or
  // with Blend top w0 + bottom w1 first; for 4-byte pixels byte 3 is kept.
  template <bool Blend>
  static void Store16(uint8_t* d, const double* top, const double* bottom, double w0, double w1) {
    const __m128d a = _mm_set1_pd(w0), b = _mm_set1_pd(w1);
    __m128i q[4];
    for (int i = 0; i < 4; ++i) {
      __m128d lo = _mm_loadu_pd(top + 4 * i), hi = _mm_loadu_pd(top + 4 * i + 2);
      if (Blend) {
        lo = _mm_add_pd(_mm_mul_pd(lo, a), _mm_mul_pd(_mm_loadu_pd(bottom + 4 * i), b));
        hi = _mm_add_pd(_mm_mul_pd(hi, a), _mm_mul_pd(_mm_loadu_pd(bottom + 4 * i + 2), b));
      }
      q[i] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    }
    // Saturation keeps 0 ... 255, the range of every value.
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    auto* to = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(to, BPP == 4 ? KeepFourthBytes(bytes, _mm_loadu_si128(to)) : bytes);
  }

  // The interpolated source row r in the top or bottom buffer, reusing what the
  // previous destination row left. Every byte of a pixel is interpolated (for
  // 4-byte pixels the fourth too, which is never stored).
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
    if (copies_ || converts_) {
      double* to = copies_ ? buffer : converted_;
      for (int32_t k = 0; k < job_.sourceWidth * BPP; ++k) to[k] = s[k];
    }
    if (converts_) {
      for (int32_t x = 0; x < width_; ++x) {
        const Column& col = columns_[x];
        const double* p0 = converted_ + col.lo * BPP;
        const double* p1 = converted_ + col.hi * BPP;
        const __m128d w0 = _mm_set1_pd(col.w0), w1 = _mm_set1_pd(col.w1);
        for (int c = 0; c + 2 <= BPP; c += 2)
          _mm_storeu_pd(buffer + x * BPP + c, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(p0 + c), w0),
                                                         _mm_mul_pd(_mm_loadu_pd(p1 + c), w1)));
        if (BPP == 3) buffer[x * 3 + 2] = p0[2] * col.w0 + p1[2] * col.w1;
      }
    }
    for (int32_t x = 0; x < width_ && !copies_ && !converts_; ++x) {
      const Column& col = columns_[x];
      const uint8_t* p0 = s + col.lo * BPP;
      const uint8_t* p1 = s + col.hi * BPP;
      if constexpr (BPP == 4) {
        const Pair2 a = LoadPixel(p0, 4), b = LoadPixel(p1, 4);
        const __m128d w0 = _mm_set1_pd(col.w0), w1 = _mm_set1_pd(col.w1);
        _mm_storeu_pd(buffer + x * 4, _mm_add_pd(_mm_mul_pd(a.lo, w0), _mm_mul_pd(b.lo, w1)));
        _mm_storeu_pd(buffer + x * 4 + 2, _mm_add_pd(_mm_mul_pd(a.hi, w0), _mm_mul_pd(b.hi, w1)));
      } else {
        for (int c = 0; c < BPP; ++c) buffer[x * BPP + c] = p0[c] * col.w0 + p1[c] * col.w1;
      }
    }
    held = r;
    return buffer;
  }

  // Destination row y of a doubling. With t and b the two source rows (b = t
  // where dy = 0) and i' = min(i + 1, width - 1), pixel 2i is (t[i] + b[i]) >> 1
  // and pixel 2i + 1 is (t[i] + t[i'] + b[i] + b[i']) >> 2: the formula's
  // truncated value for dx = 0 and dx = 1/2, dy = 0 (b = t) and dy = 1/2.
  void DoubledRow(int32_t y) {
    const Sample sy = SampleAt(y, job_.yStep, job_.sourceHeight);
    const uint8_t* t = plane_.SourceRow(sy.lo);
    const uint8_t* b = sy.frac == 0.0 ? t : plane_.SourceRow(sy.hi);
    uint8_t* d = plane_.DestRow(y);
    const int32_t w = job_.sourceWidth;
    int32_t i = 0;
    if constexpr (BPP == 4) {
      // Four source pixels into eight destination pixels, in 16-bit lanes; the
      // right neighbours are the next four pixels' loads, so the last pixel
      // stays for the scalar loop.
      const __m128i zero = _mm_setzero_si128();
      for (; i + 5 <= w; i += 4) {
        const auto load = [](const uint8_t* p) {
          return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i t0 = load(t + 4 * i), t1 = load(t + 4 * i + 4);
        const __m128i b0 = load(b + 4 * i), b1 = load(b + 4 * i + 4);
        __m128i even[2], odd[2];
        for (int h = 0; h < 2; ++h) {
          const auto widen = [&](__m128i v) {
            return h == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
          };
          const __m128i column = _mm_add_epi16(widen(t0), widen(b0));
          even[h] = _mm_srli_epi16(column, 1);
          odd[h] = _mm_srli_epi16(_mm_add_epi16(column, _mm_add_epi16(widen(t1), widen(b1))), 2);
        }
        const __m128i e = _mm_packus_epi16(even[0], even[1]);
        const __m128i o = _mm_packus_epi16(odd[0], odd[1]);
        auto* out = reinterpret_cast<__m128i*>(d + 8 * i);
        _mm_storeu_si128(out, KeepFourthBytes(_mm_unpacklo_epi32(e, o), _mm_loadu_si128(out)));
        _mm_storeu_si128(out + 1,
                         KeepFourthBytes(_mm_unpackhi_epi32(e, o), _mm_loadu_si128(out + 1)));
      }
    } else {
      i = DoublePixels3Sse2(t, b, d, w);
    }
    for (; i < w; ++i) {
      const int32_t next = i + 1 < w ? i + 1 : i;
      for (int c = 0; c < kChannels; ++c) {
        const int32_t column = t[i * BPP + c] + b[i * BPP + c];
        d[2 * i * BPP + c] = static_cast<uint8_t>(column >> 1);
        d[(2 * i + 1) * BPP + c] =
            static_cast<uint8_t>((column + t[next * BPP + c] + b[next * BPP + c]) >> 2);
      }
    }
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
  double* top_ = nullptr;
  double* bottom_ = nullptr;
  double* converted_ = nullptr;  // the source row as doubles, when converts_
  int32_t topRow_ = -1, bottomRow_ = -1;
  bool copies_ = false;
  bool converts_ = false;
  bool doubles_ = false;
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
  pictures::ItemCount count(job.head, int64_t{job.head.width} * BPP);
  if (!withMask) {
    for (int32_t y = range.first; y < range.end; ++y) {
      colour.Row(y);
      count.Done();
    }
    return;
  }
  BilinearRows<4> mask(MaskPlane(job), job, columns.get());
  for (int32_t y = range.first; y < range.end; ++y) {
    colour.Row(y);
    mask.Row(y);
    count.Done();
  }
}

void Bilinear(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = pictures::JobOf<ScaleJob>(range);
  if (job.bytesPerPixel == 3)
    BilinearRange<3>(range, job, withMask);
  else
    BilinearRange<4>(range, job, withMask);
}

// --- whole steps ----------------------------------------------------------------

// The job's halving kernels: the process's level unless the job names one.
const detail::HalvingKernels& HalvingOf(const ScaleJob& job) {
  return job.halving != nullptr ? *job.halving : detail::kHalving.Chosen();
}

// A step of n = 2^shift pixels (n = 1 ... 2^16) with size = n * count: pos
// takes only whole values, every span is n whole pixels whose sum the doubles
// hold exactly, and the reciprocal of n is exact, so R(sum / n) is the integer
// (sum + n / 2) >> shift. -1 when the step is not such a whole step.
int WholeStepShift(double step, int32_t size, int32_t count) {
  for (int shift = 0; shift <= 16; ++shift)
    if (step == static_cast<double>(1 << shift))
      return static_cast<int64_t>(count) << shift == size ? shift : -1;
  return -1;
}

// One row of a whole-step horizontal average: outputs pixels of n source
// pixels each.
template <int BPP>
void AverageRowWhole(const detail::HalvingKernels& halving, const uint8_t* s, uint8_t* d,
                     int32_t outputs, int shift) {
  int32_t j = shift != 1 ? 0
              : BPP == 4 ? halving.pixelPairs4(s, d, outputs)
                         : halving.pixelPairs3(s, d, outputs);
  const int32_t n = 1 << shift, half = n >> 1;
  for (; j < outputs; ++j)
    for (int c = 0; c < kChannels; ++c) {
      int32_t sum = 0;
      for (int32_t k = 0; k < n; ++k) sum += s[(j * n + k) * BPP + c];
      d[j * BPP + c] = static_cast<uint8_t>((sum + half) >> shift);
    }
}

// The columns first ... first + count - 1 of a whole-step vertical average.
template <int BPP>
void AverageColumnsWhole(const detail::HalvingKernels& halving, const Plane& plane, int32_t first,
                         int32_t count, int32_t outputs, int shift) {
  const int32_t n = 1 << shift, half = n >> 1;
  const int32_t bytes = count * BPP;
  const intptr_t offset = static_cast<intptr_t>(first) * BPP;
  for (int32_t j = 0; j < outputs; ++j) {
    uint8_t* d = plane.DestRow(j) + offset;
    int32_t k = 0;
    if (shift == 1) {
      // Two rows: the byte average.
      k = halving.rowPair(plane.SourceRow(2 * j) + offset, plane.SourceRow(2 * j + 1) + offset, d,
                          bytes, BPP == 4, 2 * intptr_t{plane.sourceRowBytes}, plane.destRowBytes);
    }
    for (; k < bytes; ++k) {
      if (BPP == 4 && k % 4 == 3) continue;
      int32_t sum = 0;
      for (int32_t r = 0; r < n; ++r) sum += plane.SourceRow(j * n + r)[offset + k];
      d[k] = static_cast<uint8_t>((sum + half) >> shift);
    }
  }
}

// --- horizontal area average ---------------------------------------------------

// R of two lanes, as two 32-bit integers in the low half.
inline __m128i RoundHalfUp2(__m128d v) {
  const __m128i t = _mm_cvttpd_epi32(v);
  const __m128d up = _mm_cmpge_pd(_mm_sub_pd(v, _mm_cvtepi32_pd(t)), _mm_set1_pd(0.5));
  // All ones (-1) in each 64-bit lane that rounds up, moved to 32-bit lanes.
  const __m128i minusOne = _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0));
  return _mm_sub_epi32(t, minusOne);
}

// Writes bytes 0 to 2 of R(lo), R(hi) (saturated to 0 ... 255, which the sums
// never leave).
inline void StoreRounded(uint8_t* p, __m128d lo, __m128d hi) {
  const __m128i q = _mm_unpacklo_epi64(RoundHalfUp2(lo), RoundHalfUp2(hi));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
  const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
}

// Area-averages K source rows at once: all rows share the span positions, so
// pos is advanced once per source column for all of them, and each row keeps
// its sums in two lane pairs (channels 0 and 1, channel 2 and an unused one).
template <int BPP, int K>
void AverageRows(const Plane& plane, int32_t firstRow, const ScaleJob& job) {
  const uint8_t* src[K];
  uint8_t* dst[K];
  Pair2 sums[K];
  for (int r = 0; r < K; ++r) {
    src[r] = plane.SourceRow(firstRow + r);
    dst[r] = plane.DestRow(firstRow + r);
    sums[r] = {_mm_setzero_pd(), _mm_setzero_pd()};
  }
  const Divider divide(job.xStep);
  const __m128d divisor = _mm_set1_pd(divide.Exact() ? divide.Reciprocal() : job.xStep);
  const double step = job.xStep;
  const int32_t width = job.head.width;
  double pos = 0.0;
  int32_t written = 0;
  for (int32_t i = 0; i < width; ++i) {
    // A 3-byte pixel is read with the byte after it, except the row's last.
    const int bytes = BPP == 4 || i + 1 < width ? 4 : 3;
    Pair2 p[K];
    for (int r = 0; r < K; ++r) p[r] = LoadPixel(src[r] + i * BPP, bytes);
    pos = pos + 1.0;
    if (pos >= step) {
      pos = pos - step;
      const __m128d w = _mm_set1_pd(1.0 - pos);
      if (written < job.destWidth) {
        for (int r = 0; r < K; ++r) {
          __m128d lo = _mm_add_pd(_mm_mul_pd(p[r].lo, w), sums[r].lo);
          __m128d hi = _mm_add_pd(_mm_mul_pd(p[r].hi, w), sums[r].hi);
          if (divide.Exact()) {
            lo = _mm_mul_pd(lo, divisor), hi = _mm_mul_pd(hi, divisor);
          } else {
            lo = _mm_div_pd(lo, divisor), hi = _mm_div_pd(hi, divisor);
          }
          StoreRounded(dst[r] + written * BPP, lo, hi);
        }
      }
      const __m128d rest = _mm_set1_pd(pos);
      for (int r = 0; r < K; ++r) sums[r] = {_mm_mul_pd(p[r].lo, rest), _mm_mul_pd(p[r].hi, rest)};
      ++written;
    } else {
      for (int r = 0; r < K; ++r)
        sums[r] = {_mm_add_pd(sums[r].lo, p[r].lo), _mm_add_pd(sums[r].hi, p[r].hi)};
    }
  }
  // The last span, when accumulated rounding left it a hair short of the step.
  if (written < job.destWidth && pos > 0.0) {
    const __m128d last = _mm_set1_pd(pos);
    for (int r = 0; r < K; ++r)
      StoreRounded(dst[r] + written * BPP, _mm_div_pd(sums[r].lo, last),
                   _mm_div_pd(sums[r].hi, last));
  }
}

// Four rows at a time keep eight independent pairs of sums in flight.
constexpr int kRowGroup = 4;

template <int BPP>
void HorizontalRange(const RowRange& range, ScaleJob& job, bool withMask) {
  const Plane colour = ColourPlane(job);
  const Plane mask = MaskPlane(job);
  const detail::HalvingKernels& halving = HalvingOf(job);
  const int shift = WholeStepShift(job.xStep, job.head.width, job.destWidth);
  pictures::ItemCount count(job.head, int64_t{job.head.width} * BPP);
  if (shift >= 0) {
    for (int32_t y = range.first; y < range.end; ++y) {
      AverageRowWhole<BPP>(halving, colour.SourceRow(y), colour.DestRow(y), job.destWidth, shift);
      if (withMask)
        AverageRowWhole<4>(halving, mask.SourceRow(y), mask.DestRow(y), job.destWidth, shift);
      count.Done();
    }
    return;
  }
  int32_t y = range.first;
  for (; y + kRowGroup <= range.end; y += kRowGroup) {
    AverageRows<BPP, kRowGroup>(colour, y, job);
    if (withMask) AverageRows<4, kRowGroup>(mask, y, job);
    count.Done(kRowGroup);
  }
  for (; y < range.end; ++y) {
    AverageRows<BPP, 1>(colour, y, job);
    if (withMask) AverageRows<4, 1>(mask, y, job);
    count.Done();
  }
}

void HorizontalAverage(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = pictures::JobOf<ScaleJob>(range);
  if (job.bytesPerPixel == 3)
    HorizontalRange<3>(range, job, withMask);
  else
    HorizontalRange<4>(range, job, withMask);
}

// --- vertical area average ---------------------------------------------------------

// Columns walked down together: their sums fit in the stack and each source
// row is read as one contiguous run. Whole steps keep no sums: the band's
// columns go row by row, the order that streams best (its items are counted
// when the band is done).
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
  const detail::HalvingKernels& halving = HalvingOf(job);
  const int shift = WholeStepShift(job.yStep, job.sourceHeight, job.destHeight);
  const int32_t strip = shift >= 0 ? range.end - range.first : kStripPixels;
  pictures::ItemCount count(job.head, int64_t{job.sourceHeight} * BPP);
  for (int32_t x = range.first; x < range.end; x += strip) {
    const int32_t n = std::min(strip, range.end - x);
    if (shift >= 0) {
      AverageColumnsWhole<BPP>(halving, colour, x, n, job.destHeight, shift);
      if (withMask) AverageColumnsWhole<4>(halving, mask, x, n, job.destHeight, shift);
    } else {
      AverageColumns<BPP>(colour, x, n, job);
      if (withMask) AverageColumns<4>(mask, x, n, job);
    }
    count.Done(n);
  }
}

void VerticalAverage(void* argument, bool withMask) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  ScaleJob& job = pictures::JobOf<ScaleJob>(range);
  if (job.bytesPerPixel == 3)
    VerticalRange<3>(range, job, withMask);
  else
    VerticalRange<4>(range, job, withMask);
}

}  // namespace

uint32_t PICTURES_THREAD_CALL BilinearWorker(void* range) {
  Bilinear(range, false);
  return 0;
}

uint32_t PICTURES_THREAD_CALL BilinearMaskWorker(void* range) {
  Bilinear(range, true);
  return 0;
}

uint32_t PICTURES_THREAD_CALL HorizontalAverageWorker(void* range) {
  HorizontalAverage(range, false);
  return 0;
}

uint32_t PICTURES_THREAD_CALL HorizontalAverageMaskWorker(void* range) {
  HorizontalAverage(range, true);
  return 0;
}

uint32_t PICTURES_THREAD_CALL VerticalAverageWorker(void* range) {
  VerticalAverage(range, false);
  return 0;
}

uint32_t PICTURES_THREAD_CALL VerticalAverageMaskWorker(void* range) {
  VerticalAverage(range, true);
  return 0;
}

void SetScratchFailureForTesting(bool fail) {
  gFailScratch = fail;
}

}  // namespace lumascale
