// The Integer settings of lumatone's effects: class, property and the values
// the effect accepts. The effects check their arguments against these rows, and
// plughost's apply command quotes them; nothing here knows the host.
#pragma once

#include <cstdint>
#include <limits>

namespace lumatone {

struct EffectSetting {
  const char* className;
  const char* property;
  int32_t min, max;
  // The setting may be named by one of the class's constants that start with
  // this prefix ("" for any); null for a plain number.
  const char* constantPrefix = nullptr;
};

namespace settings {

inline constexpr int32_t kAny = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kAnyMax = std::numeric_limits<int32_t>::max();

inline constexpr EffectSetting kBrightness{"BrightnessEffect", "BrightnessValue", -255, 255};
inline constexpr EffectSetting kContrast{"ContrastEffect", "ContrastValue", -100, 100};
inline constexpr EffectSetting kSepia{"SepiaEffect", "SepiaValue", 10, 55};
inline constexpr EffectSetting kColorFilterRed{"ColorFilterEffect", "Red", -255, 255};
inline constexpr EffectSetting kColorFilterGreen{"ColorFilterEffect", "Green", -255, 255};
inline constexpr EffectSetting kColorFilterBlue{"ColorFilterEffect", "Blue", -255, 255};
// Every value is taken: those that name no type weigh as WEIGHTEDAVERAGE.
inline constexpr EffectSetting kGrayscaleType{"GrayscaleEffect", "GrayscaleType", kAny, kAnyMax,
                                              ""};
inline constexpr EffectSetting kBlendMode{"BlendEffect", "BlendMode", kAny, kAnyMax, "MODE_"};

// The class of the effect without settings.
inline constexpr const char* kInvertClass = "InvertEffect";

}  // namespace settings

// Whether value is within the setting's range.
constexpr bool Accepts(const EffectSetting& setting, int32_t value) {
  return value >= setting.min && value <= setting.max;
}

}  // namespace lumatone
