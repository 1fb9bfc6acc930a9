// "ContrastEffect": e_c = truncate(clampF((s_c - 128) * factor + 128)), factor =
// ((value + 100) / 100)^2; a table per call holds the result for each byte.
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

struct Contrast {
  struct Job {
    FilterJob head;
    double factor;
    uint8_t table[256];
  };
  static void Prepare(Job& job, int32_t value) {
    // The 100.0 literals keep the division in floating point. Value -100 gives factor 0, and 0
    // gives 1; 50 gives scale 1.5 and factor 2.25, so byte 148 becomes 20 * 2.25 + 128 = 173.
    const double scale = (value + 100.0) / 100.0;
    job.factor = scale * scale;
    tone::BuildContrastTable(job.table, job.factor);
  }
  // One curve serves all three channels, so the same table fills each slot.
  static tone::Tables3 TablesOf(const Job& job) { return {job.table, job.table, job.table}; }
  static void Plain(const tone::Row& row, const Job& job) {
    tone::LookupRow(row, TablesOf(job), false);
  }
  static void Masked(const tone::Row& row, const Job& job) {
    tone::LookupMaskedRow(row, TablesOf(job), false);
  }
};
static_assert(sizeof(void*) != 4 || offsetof(Contrast::Job, factor) == 64);

}  // namespace

hostbind::ClassRecord gContrastClass =
    SingleValueEffect<Contrast, settings::kContrast, gContrastClass>::Class();

}  // namespace lumatone
