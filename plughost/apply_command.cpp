// plughost apply EFFECT INPUT OUTPUT [options]: a picture effect on a PNG or BMP
// file, through the effect classes' registered vocabulary. The input's alpha is
// the picture's mask; the result's mask is written back as alpha.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/pictures_io.h"
#include "host/pictures.h"

namespace plughost {
namespace {

using host::Owned;
using host::Ref;

constexpr const char* kApplyOne = "Apply(source as Picture) as Picture";
constexpr const char* kApplyBlend =
    "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask as Picture,"
    "location as Point,size as Point) as Picture";

// An Integer property set from an option; the range is the library's, quoted
// when the library rejects a value.
struct Setting {
  const char* option;
  const char* property;
  int32_t min, max;
};

struct ToneEffect {
  const char* name;
  const char* className;
  std::vector<Setting> settings;
  const char* constantPrefix;  // option values may name class constants
};

const ToneEffect kToneEffects[] = {
    {"brightness", "BrightnessEffect", {{"--value", "BrightnessValue", -255, 255}}, nullptr},
    {"contrast", "ContrastEffect", {{"--value", "ContrastValue", -100, 100}}, nullptr},
    {"sepia", "SepiaEffect", {{"--value", "SepiaValue", 10, 55}}, nullptr},
    {"colorfilter",
     "ColorFilterEffect",
     {{"--red", "Red", -255, 255}, {"--green", "Green", -255, 255}, {"--blue", "Blue", -255, 255}},
     nullptr},
    {"grayscale", "GrayscaleEffect", {{"--type", "GrayscaleType", INT_MIN, INT_MAX}}, ""},
    {"invert", "InvertEffect", {}, nullptr},
};

std::string Upper(std::string text) {
  for (char& c : text)
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A number, or the name of one of the class's constants (prefix + NAME, any case,
// '-' for '_'): "multiply" is MODE_MULTIPLY of BlendEffect.
int32_t IntegerOrConstant(const host::ClassInfo& cls, const std::string& prefix,
                          const std::string& text, const std::string& what) {
  const std::string name = prefix + Upper(text);
  for (const host::ConstantInfo& constant : cls.constants)
    if (constant.parsed.name == name && constant.parsed.value)
      return static_cast<int32_t>(*constant.parsed.value);
  std::string names;
  for (const host::ConstantInfo& constant : cls.constants)
    if (constant.parsed.name.rfind(prefix, 0) == 0) {
      std::string shown = constant.parsed.name.substr(prefix.size());
      std::transform(shown.begin(), shown.end(), shown.begin(),
                     [](unsigned char c) { return c == '_' ? '-' : std::tolower(c); });
      names += (names.empty() ? "" : ", ") + shown;
    }
  try {
    return ParseInteger(text, what);
  } catch (const CommandError&) {
    throw CommandError(what + " must be a number or one of: " + names);
  }
}

// The library's own ErrorCode in words, from the LumoraError constants.
std::string ExplainError(const host::Host& host, int32_t code) {
  static const char* const kWords[] = {
      "no error",
      "the mask cannot be used (it must be a 24- or 32-bit picture as large as the picture)",
      "the source picture cannot be used (it must be a 24- or 32-bit picture)",
      "the result picture could not be created", "a parameter is out of range"};
  std::string name = "error " + std::to_string(code);
  if (const host::ModuleInfo* module = host.FindModule("LumoraError"))
    for (const host::ConstantInfo& constant : module->constants)
      if (constant.parsed.value == code) name = constant.parsed.name;
  const bool known = code >= 0 && code < static_cast<int32_t>(std::size(kWords));
  return name + " (" + std::to_string(code) + ")" + (known ? std::string(": ") + kWords[code] : "");
}

// A progress bar on the terminal, drawn from the effect's OnProgress calls.
class ProgressBar {
 public:
  ProgressBar(host::Host& host, Ref effect) : host_(host) {
    if (!isatty(fileno(stderr))) return;
    recorder_ = Owned{host.NewProgressRecorder()};
    host::Set<Ref>(effect, "ProgressHandler", recorder_.get());
    host.SetProgressListener([this](int32_t value, int32_t total) { Draw(value, total); });
  }
  ~ProgressBar() {
    host_.SetProgressListener(nullptr);
    if (drawn_) std::fputc('\n', stderr);
  }

 private:
  void Draw(int32_t value, int32_t total) {
    if (total <= 0) return;
    const int width = 40;
    const int filled = static_cast<int>(static_cast<int64_t>(value) * width / total);
    std::fprintf(stderr, "\r[%-*s] %3d%%", width,
                 std::string(std::clamp(filled, 0, width), '#').c_str(),
                 static_cast<int>(static_cast<int64_t>(value) * 100 / total));
    std::fflush(stderr);
    drawn_ = true;
  }
  host::Host& host_;
  Owned recorder_;
  bool drawn_ = false;
};

std::string WithSuffix(const std::string& path, const std::string& suffix) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

struct Run {
  host::Host& host;
  Args& args;
  std::string effect;
  Owned object;

  Ref Make(const char* className, const char* library) {
    RequireClass(host, className, library);
    object = Owned{host::New(className)};
    if (!object) throw CommandError(std::string("cannot create a ") + className);
    if (const auto threads = TakeOption(args, "--threads"))
      host::Set<int32_t>(object.get(), "MultiprocessingHint", ParseInteger(*threads, "--threads"));
    return object.get();
  }

  // A nil result: the effect's ErrorCode says why.
  Ref Check(Ref result, const std::string& hint = {}) {
    if (result != nullptr) return result;
    const int32_t code = host::Get<int32_t>(object.get(), "ErrorCode");
    throw CommandError(effect + " failed: " + ExplainError(host, code) + hint);
  }
};

Ref ApplyTone(Run& run, const ToneEffect& tone, Ref source) {
  Ref effect = run.Make(tone.className, "lumatone");
  const host::ClassInfo& cls = *run.host.ClassOf(effect);
  std::string ranges;
  for (const Setting& setting : tone.settings) {
    if (setting.min != INT_MIN)
      ranges += std::string("; ") + setting.option + " accepts " + std::to_string(setting.min) +
                " to " + std::to_string(setting.max);
    if (const auto value = TakeOption(run.args, setting.option))
      host::Set<int32_t>(effect, setting.property,
                         tone.constantPrefix
                             ? IntegerOrConstant(cls, tone.constantPrefix, *value, setting.option)
                             : ParseInteger(*value, setting.option));
  }
  if (const auto mask = TakeOption(run.args, "--mask")) {
    Owned picture{ReadPicture(*mask)};
    host::Set<Ref>(effect, "Mask", picture.get());
  }
  if (TakeFlag(run.args, "--ignore-alpha")) host::Set<bool>(effect, "IgnoreAlpha", true);
  RejectUnknownOptions(run.args);
  ProgressBar bar(run.host, effect);
  return run.Check(host::Call<Ref>(effect, kApplyOne, source), ranges);
}

Ref NewPoint(host::Host& host, const std::pair<int32_t, int32_t>& xy) {
  RequireClass(host, "Point", "shapebase");
  return host::New("Point", "Constructor(x as Integer,y as Integer)", xy.first, xy.second);
}

Ref ApplyBlend(Run& run, Ref source) {
  Ref effect = run.Make("BlendEffect", "lumatone");
  const auto fillPath = TakeOption(run.args, "--fill");
  if (!fillPath) throw CommandError("blend needs --fill FILE");
  if (const auto mode = TakeOption(run.args, "--mode"))
    host::Set<int32_t>(effect, "BlendMode",
                       IntegerOrConstant(*run.host.ClassOf(effect), "MODE_", *mode, "--mode"));
  const double opacity = ParseNumber(TakeOption(run.args, "--opacity").value_or("1"), "--opacity");
  Owned fill{ReadPicture(*fillPath)};
  Owned fillMask, location, size;
  if (const auto path = TakeOption(run.args, "--fill-mask")) fillMask = Owned{ReadPicture(*path)};
  if (const auto at = TakeOption(run.args, "--at"))
    location = Owned{NewPoint(run.host, ParsePair(*at, "--at"))};
  if (const auto wh = TakeOption(run.args, "--size"))
    size = Owned{NewPoint(run.host, ParsePair(*wh, "--size"))};
  RejectUnknownOptions(run.args);
  ProgressBar bar(run.host, effect);
  return run.Check(host::Call<Ref>(effect, kApplyBlend, source, fill.get(), opacity, fillMask.get(),
                                   location.get(), size.get()));
}

Ref ApplyScale(Run& run, Ref source) {
  Ref effect = run.Make("ScaleEffect", "lumascale");
  const auto size = TakeOption(run.args, "--size");
  auto width = TakeOption(run.args, "--width");
  auto height = TakeOption(run.args, "--height");
  if (TakeFlag(run.args, "--ignore-mask")) host::Set<bool>(effect, "IgnoreMask", true);
  RejectUnknownOptions(run.args);
  ProgressBar bar(run.host, effect);
  if (size) {
    const auto [w, h] = ParsePair(*size, "--size");
    return run.Check(host::Call<Ref>(
        effect,
        "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture",
        source, w, h));
  }
  if (width && height)
    return run.Check(host::Call<Ref>(
        effect,
        "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture",
        source, ParseInteger(*width, "--width"), ParseInteger(*height, "--height")));
  if (width)
    return run.Check(host::Call<Ref>(
        effect, "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture", source,
        ParseInteger(*width, "--width")));
  if (height)
    return run.Check(host::Call<Ref>(
        effect, "StretchVertical(source as Picture,dstHeight as Integer) as Picture", source,
        ParseInteger(*height, "--height")));
  throw CommandError("scale needs --size WxH, --width W or --height H");
}

// The channel pictures' properties and the ExtractChannels flag of each.
struct Channel {
  const char* name;
  const char* property;
  const char* flag;
};
const Channel kChannels[] = {{"red", "RedChannelPicture", "PICTURE_RED"},
                             {"green", "GreenChannelPicture", "PICTURE_GREEN"},
                             {"blue", "BlueChannelPicture", "PICTURE_BLUE"},
                             {"alpha", "AlphaChannePicture", "PICTURE_ALPHA"}};

// extract: OUTPUT names the grey pictures, "out.png" giving out-red.png ... out-alpha.png.
int Extract(Run& run, Ref source, const std::string& output) {
  Ref mixer = run.Make("ImageChannelMixer", "lumamix");
  RejectUnknownOptions(run.args);
  const host::ClassInfo& cls = *run.host.ClassOf(mixer);
  const bool alpha = host::PeekPictureMask(source) != nullptr;
  int32_t flags = 0;
  for (const Channel& channel : kChannels)
    if (alpha || std::string(channel.name) != "alpha")
      flags |= IntegerOrConstant(cls, "", channel.flag, "channel flag");
  ProgressBar bar(run.host, mixer);
  host::Call(mixer, "ExtractChannels(source as Picture,flags as Integer)", source, flags);
  for (const Channel& channel : kChannels) {
    if (!alpha && std::string(channel.name) == "alpha") continue;
    Owned picture{run.Check(host::Get<Ref>(mixer, channel.property))};
    WriteImage(WithSuffix(output, std::string("-") + channel.name),
               ImageFromPicture(picture.get()));
  }
  return 0;
}

// combine: INPUT names the grey pictures as extract wrote them.
Ref Combine(Run& run, const std::string& input) {
  Ref mixer = run.Make("ImageChannelMixer", "lumamix");
  RejectUnknownOptions(run.args);
  Owned red{ReadPicture(WithSuffix(input, "-red"))};
  Owned green{ReadPicture(WithSuffix(input, "-green"))};
  Owned blue{ReadPicture(WithSuffix(input, "-blue"))};
  const std::string alphaPath = WithSuffix(input, "-alpha");
  ProgressBar bar(run.host, mixer);
  if (!std::ifstream(alphaPath).good())
    return run.Check(host::Call<Ref>(
        mixer, "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture",
        red.get(), green.get(), blue.get()));
  Owned alpha{ReadPicture(alphaPath)};
  return run.Check(host::Call<Ref>(mixer,
                                   "CombineChannels(red as Picture,green as Picture,blue as "
                                   "Picture,alpha as Picture) as Picture",
                                   red.get(), green.get(), blue.get(), alpha.get()));
}

}  // namespace

int ApplyCommand(host::Host& host, Args args) {
  if (args.size() < 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0)
    throw CommandError(
        "usage: plughost apply EFFECT INPUT OUTPUT [options]; effects: brightness, "
        "contrast, sepia, colorfilter, grayscale, invert, blend, scale, extract, combine");
  Run run{host, args, args[0], Owned{}};
  const std::string input = args[1];
  const std::string output = args[2];
  args.erase(args.begin(), args.begin() + 3);
  CheckOutputName(output);

  if (run.effect == "combine") {
    Owned result{Combine(run, input)};
    WriteImage(output, ImageFromPicture(result.get()));
    return 0;
  }
  const ToneEffect* tone = nullptr;
  for (const ToneEffect& candidate : kToneEffects)
    if (run.effect == candidate.name) tone = &candidate;
  if (!tone && run.effect != "blend" && run.effect != "scale" && run.effect != "extract")
    throw CommandError("unknown effect " + run.effect);

  Owned source{ReadPicture(input)};
  if (run.effect == "extract") return Extract(run, source.get(), output);
  Owned result{tone                    ? ApplyTone(run, *tone, source.get())
               : run.effect == "blend" ? ApplyBlend(run, source.get())
                                       : ApplyScale(run, source.get())};
  WriteImage(output, ImageFromPicture(result.get()));
  return 0;
}

}  // namespace plughost
