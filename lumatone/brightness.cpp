// "BrightnessEffect": e_c = clamp(s_c + value).
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

struct Brightness {
  struct Job {
    FilterJob head;
    tone::AddValues add;
  };
  // One value goes to all three channels: 40 is stored as {40, 40, 40}. The order of the AddValues
  // fields, which matters in ColorFilter, therefore has no effect here.
  static void Prepare(Job& job, int32_t value) { job.add = {value, value, value}; }
  static void Plain(const tone::Row& row, const Job& job) { tone::AddRow(row, job.add); }
  static void Masked(const tone::Row& row, const Job& job) { tone::AddMaskedRow(row, job.add); }
};

}  // namespace

hostbind::ClassRecord gBrightnessClass =
    SingleValueEffect<Brightness, settings::kBrightness, gBrightnessClass>::Class();

}  // namespace lumatone
