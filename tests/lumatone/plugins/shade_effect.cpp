// "ShadeEffect", a tone effect that exists only for the tests: e_c =
// clamp(s_c - value), value 0 ... 255. The whole effect is its setting row, its
// formula and its class record; lumatone must be loaded first ("MPImageFilter").
#include "lumatone/tone_effect.h"

namespace {

using namespace lumatone;

constexpr EffectSetting kShade{"ShadeEffect", "ShadeValue", 0, 255};

struct Shade {
  struct Job {
    FilterJob head;
    tone::AddValues add;
  };
  static void Prepare(Job& job, int32_t value) { job.add = {-value, -value, -value}; }
  static void Plain(const tone::Row& row, const Job& job) { tone::AddRow(row, job.add); }
  static void Masked(const tone::Row& row, const Job& job) { tone::AddMaskedRow(row, job.add); }
};

hostbind::ClassRecord gShadeClass = SingleValueEffect<Shade, kShade, gShadeClass>::Class();

}  // namespace

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  ResolveNow({Entry::REALLockObject, Entry::REALUnlockObject, Entry::REALLockPictureDescription});
  ResetCaches();
  RegisterClasses({&gShadeClass});
}
