// Row kernels of the tone effects and of the lookup-table services: pure pixel
// code that knows nothing of the host. Many rows run at once on different
// threads; a kernel reads its source and mask row and writes only its
// destination row (in place, source and destination are the same row). Except
// where copyFourth says otherwise, the fourth byte of a 4-byte pixel is never
// written. No kernel allocates, and none branches per pixel on its parameters:
// per-call tables replace the formulas that depend on one byte.
#pragma once

#include <cstdint>

#include "pictures/filter_base.h"

namespace lumatone::tone {

// One stored row of a job.
struct Row {
  const uint8_t* source;
  uint8_t* destination;
  const uint8_t* mask;  // null in plain runs
  int32_t width;
  int32_t bytesPerPixel;      // 3 or 4
  int32_t maskBytesPerPixel;  // 3 or 4 in masked runs
};

inline Row RowOf(const pictures::FilterJob& job, int32_t row) {
  const auto r = static_cast<intptr_t>(row);
  return {job.sourcePixels + r * job.sourceRowBytes,
          job.destinationPixels + r * job.destinationRowBytes,
          job.maskPixels == nullptr ? nullptr : job.maskPixels + r * job.maskRowBytes,
          job.head.width,
          job.bytesPerPixel,
          job.maskBytesPerPixel};
}

// Runs the pointwise kernel(row) over the rows of a worker's band and counts
// them; rows that lie end to end go to it many at a time as one long row.
template <typename Kernel>
void ForEachRun(const pictures::RowRange& range, const pictures::FilterJob& job, Kernel kernel) {
  const int64_t rowBytes = int64_t{job.head.width} * job.bytesPerPixel;
  const bool endToEnd =
      job.sourceRowBytes == rowBytes && job.destinationRowBytes == rowBytes &&
      (job.maskPixels == nullptr ||
       job.maskRowBytes == int64_t{job.head.width} * job.maskBytesPerPixel);
  pictures::ForEachBatch(range, rowBytes, endToEnd, [&](int32_t first, int32_t rows) {
    Row run = RowOf(job, first);
    run.width *= rows;
    kernel(run);
  });
}

// Per-channel byte tables, indexed by the source byte: blue, green, red.
struct Tables3 {
  const uint8_t* blue;
  const uint8_t* green;
  const uint8_t* red;
};

// e_c = table_c[s_c]. copyFourth: 4-byte pixels also get the source's fourth byte.
void LookupRow(const Row& row, const Tables3& tables, bool copyFourth);
void LookupMaskedRow(const Row& row, const Tables3& tables, bool copyFourth);

// e_c = clamp(s_c + add_c), add_c in -255 ... 255 (blue, green, red).
struct AddValues {
  int32_t blue, green, red;
};
void AddRow(const Row& row, const AddValues& add);
void AddMaskedRow(const Row& row, const AddValues& add);

// e_c = 255 - s_c.
void InvertRow(const Row& row);
void InvertMaskedRow(const Row& row);

// y = truncate(red[s2] + green[s1] + blue[s0]), added in that order, where each
// table entry is weight * byte in 64-bit floating point; e0 = e1 = e2 = y.
struct GreyWeights {
  double red[256], green[256], blue[256];
  // For the fast paths, set by BuildGreyWeights: when every weight is a
  // decimal of at most four places, divisor is 1000 or 10000 and whole[c] is
  // weight * divisor (blue, green, red); otherwise divisor is 0. grey[v] is y
  // of the pure grey (v, v, v).
  int32_t divisor;
  int32_t whole[3];
  uint8_t grey[256];
};
void BuildGreyWeights(GreyWeights& tables, double red, double green, double blue);
void GreyWeightsRow(const Row& row, const GreyWeights& weights);
void GreyWeightsMaskedRow(const Row& row, const GreyWeights& weights);

// y = quotient[wr * s2 + wg * s1 + wb * s0], the quotient table holding
// sum / divisor: (s0 + s1 + s2) / 3 and (3 s2 + 4 s1 + 2 s0) / 9.
struct GreySums {
  int32_t red, green, blue;
  uint8_t quotient[2296];
};
void BuildGreyAverage(GreySums& sums);
void BuildGreyWeightedAverage(GreySums& sums);
void GreySumsRow(const Row& row, const GreySums& sums);
void GreySumsMaskedRow(const Row& row, const GreySums& sums);

// y as GreyWeights with the NTSC weights, then e_c = tone_c[y]. Every tone
// table of the accepted values is clamp(y + offset_c) for one integer offset
// per channel; when the builder finds that so (additive), the kernels use
// saturating byte additions: e_c = (y +sat up_c) -sat down_c.
struct SepiaTables {
  GreyWeights grey;
  uint8_t blue[256], green[256], red[256];
  bool additive;
  uint8_t up[3], down[3];  // blue, green, red
};
void BuildSepiaTables(SepiaTables& tables, int32_t value);
void SepiaRow(const Row& row, const SepiaTables& tables);
void SepiaMaskedRow(const Row& row, const SepiaTables& tables);

// The contrast table: truncate(clampF((s - 128) * factor + 128)).
void BuildContrastTable(uint8_t table[256], double factor);

}  // namespace lumatone::tone
