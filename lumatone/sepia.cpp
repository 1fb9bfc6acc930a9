// "SepiaEffect": the NTSC grey y, then red y + 0.956 value, green y - 0.272
// value, blue y - 1.105 value, each through 32-bit floating point, limited and
// truncated; tables per call hold the grey weights and the three tones of each y.
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

struct Sepia {
  struct Job {
    FilterJob head;
    tone::SepiaTables tables;
  };
  static void Prepare(Job& job, int32_t value) { tone::BuildSepiaTables(job.tables, value); }
  static void Plain(const tone::Row& row, const Job& job) { tone::SepiaRow(row, job.tables); }
  static void Masked(const tone::Row& row, const Job& job) {
    tone::SepiaMaskedRow(row, job.tables);
  }
};

}  // namespace

hostbind::ClassRecord gSepiaClass =
    SingleValueEffect<Sepia, settings::kSepia, gSepiaClass>::Class();

}  // namespace lumatone
