// plughost apply EFFECT INPUT OUTPUT [options]: a picture effect on a PNG, JPEG
// or BMP file, through the effect classes' registered vocabulary. The input's
// alpha is the picture's mask; the result's mask is written back as alpha. Every
// call is judged by its result and by the effect's ErrorCode: any failure is
// reported in words and leaves no output.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <tuple>
#include <utility>

#include "host/calls.h"
#include "host/pictures.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/pictures_io.h"
#include "plughost/progress.h"

namespace plughost {
namespace {

using host::Owned;
using host::Ref;

constexpr const char* kApplyInPlace = "ApplyInPlace(source as Picture)";
constexpr const char* kApplyBlend =
    "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask as Picture,"
    "location as Point,size as Point) as Picture";
constexpr const char* kBilinear =
    "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture";
constexpr const char* kHorizontal =
    "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture";
constexpr const char* kVertical =
    "StretchVertical(source as Picture,dstHeight as Integer) as Picture";

enum class Kind { Tone, Blend, Scale, Extract, Combine };

// An Integer property set from an option. The range is the library's, quoted in
// help and when the library refuses a value; constantPrefix: the option may name
// one of the class's constants (prefix + NAME).
struct Setting {
  const char* option;
  const char* property;
  int32_t min, max;
  const char* constantPrefix;
};

struct Effect {
  const char* name;
  const char* className;
  const char* library;
  Kind kind;
  const char* summary;
  std::vector<Setting> settings;
  bool settingRequired;  // at least one setting must be given
};

const Effect kEffects[] = {
    {"brightness",
     "BrightnessEffect",
     "lumatone",
     Kind::Tone,
     "adds N to every channel",
     {{"--value", "BrightnessValue", -255, 255, nullptr}},
     true},
    {"contrast",
     "ContrastEffect",
     "lumatone",
     Kind::Tone,
     "stretches (N > 0) or flattens (N < 0) the channels around the middle",
     {{"--value", "ContrastValue", -100, 100, nullptr}},
     true},
    {"sepia",
     "SepiaEffect",
     "lumatone",
     Kind::Tone,
     "a sepia tone of depth N",
     {{"--value", "SepiaValue", 10, 55, nullptr}},
     true},
    {"colorfilter",
     "ColorFilterEffect",
     "lumatone",
     Kind::Tone,
     "adds R, G and B to the red, green and blue channels",
     {{"--red", "Red", -255, 255, nullptr},
      {"--green", "Green", -255, 255, nullptr},
      {"--blue", "Blue", -255, 255, nullptr}},
     true},
    {"grayscale",
     "GrayscaleEffect",
     "lumatone",
     Kind::Tone,
     "grey levels by the chosen weighting",
     {{"--type", "GrayscaleType", INT_MIN, INT_MAX, ""}},
     false},
    {"invert",
     "InvertEffect",
     "lumatone",
     Kind::Tone,
     "each channel becomes 255 minus itself",
     {},
     false},
    {"blend",
     "BlendEffect",
     "lumatone",
     Kind::Blend,
     "lays the --fill picture over the picture in one of the blend modes",
     {{"--mode", "BlendMode", INT_MIN, INT_MAX, "MODE_"}},
     false},
    {"scale",
     "ScaleEffect",
     "lumascale",
     Kind::Scale,
     "a new size: bilinear enlargement, area-averaging reduction",
     {},
     false},
    {"extract",
     "ImageChannelMixer",
     "lumamix",
     Kind::Extract,
     "each channel as a grey picture: OUTPUT out.png gives out-red.png, out-green.png, "
     "out-blue.png and, when the input has transparency, out-alpha.png",
     {},
     false},
    {"combine",
     "ImageChannelMixer",
     "lumamix",
     Kind::Combine,
     "the reverse of extract: INPUT in.png reads in-red.png, in-green.png, in-blue.png and "
     "in-alpha.png when it exists",
     {},
     false},
};

const Effect* FindEffect(const std::string& name) {
  for (const Effect& effect : kEffects)
    if (name == effect.name) return &effect;
  return nullptr;
}

std::string EffectNames() {
  std::string names;
  for (const Effect& effect : kEffects)
    names += (names.empty() ? "" : ", ") + std::string(effect.name);
  return names;
}

std::string Upper(std::string text) {
  for (char& c : text)
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The class's constants with the prefix, as option values: "multiply (3)".
std::vector<std::pair<std::string, int64_t>> ConstantChoices(const host::ClassInfo& cls,
                                                             const std::string& prefix) {
  std::vector<std::pair<std::string, int64_t>> choices;
  for (const host::ConstantInfo& constant : cls.constants)
    if (constant.parsed.name.rfind(prefix, 0) == 0 && constant.parsed.value)
      choices.emplace_back(Lower(constant.parsed.name.substr(prefix.size())),
                           *constant.parsed.value);
  return choices;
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
  for (const auto& [shown, value] : ConstantChoices(cls, prefix))
    names += (names.empty() ? "" : ", ") + shown;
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

// The effect's progress reports drawn on the progress line.
class EffectProgress {
 public:
  EffectProgress(host::Host& host, Ref effect, ProgressLine& line) : host_(host) {
    if (!line.Enabled()) return;
    Progress phase = line.Phase("effect");
    recorder_ = Owned{host.NewProgressRecorder()};
    host::Set<Ref>(effect, "ProgressHandler", recorder_.get());
    host.SetProgressListener([phase](int32_t value, int32_t total) { phase(value, total); });
  }
  ~EffectProgress() { host_.SetProgressListener(nullptr); }

 private:
  host::Host& host_;
  Owned recorder_;
};

std::string WithSuffix(const std::string& path, const std::string& suffix) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string SizeText(std::pair<int32_t, int32_t> size) {
  return std::to_string(size.first) + " x " + std::to_string(size.second);
}

struct Run {
  host::Host& host;
  Args& args;
  const Effect& effect;
  ProgressLine& line;
  Owned object;
  std::string hint;  // added to a failure's message: the ranges of the settings

  Ref Make() {
    RequireClass(host, effect.className, effect.library);
    object = Owned{host::New(effect.className)};
    if (!object) throw CommandError(std::string("cannot create a ") + effect.className);
    if (const auto threads = TakeOption(args, "--threads"))
      host::Set<int32_t>(object.get(), "MultiprocessingHint", ParseInteger(*threads, "--threads"));
    return object.get();
  }

  // The effect's verdict: a nil result or any non-zero ErrorCode is a failure (a
  // result that came with an error code is dropped).
  Ref Judge(Ref result) {
    Owned owned{result};
    CheckCode();
    if (!owned) throw CommandError(std::string(effect.name) + " failed: no result");
    return owned.release();
  }
  void CheckCode() {
    const int32_t code = host::Get<int32_t>(object.get(), "ErrorCode");
    if (code != 0)
      throw CommandError(std::string(effect.name) + " failed: " + ExplainError(host, code) + hint);
  }

  // Sets the effect's Integer settings from their options; the number given.
  int SetSettings(Ref target) {
    const host::ClassInfo& cls = *host.ClassOf(target);
    int given = 0;
    for (const Setting& setting : effect.settings) {
      if (setting.min != INT_MIN)
        hint += std::string("; ") + setting.option + " accepts " + std::to_string(setting.min) +
                " to " + std::to_string(setting.max);
      if (const auto value = TakeOption(args, setting.option)) {
        host::Set<int32_t>(target, setting.property,
                           setting.constantPrefix ? IntegerOrConstant(cls, setting.constantPrefix,
                                                                      *value, setting.option)
                                                  : ParseInteger(*value, setting.option));
        ++given;
      }
    }
    return given;
  }

  Ref Read(const std::string& path, const std::string& label, ImageMetadata* metadata = nullptr) {
    return ReadPicture(path, line.Phase(label), metadata);
  }
};

void RequireSameSize(Ref picture, const std::string& what, Ref reference,
                     const std::string& referenceName) {
  const auto size = PictureSize(picture), wanted = PictureSize(reference);
  if (size != wanted)
    throw CommandError(what + " is " + SizeText(size) + " pixels but " + referenceName + " is " +
                       SizeText(wanted) + ": they must be the same size");
}

Ref ApplyTone(Run& run, Ref source, const std::string& input) {
  Ref effect = run.Make();
  const int given = run.SetSettings(effect);
  if (run.effect.settingRequired && given == 0) {
    std::string options;
    for (const Setting& setting : run.effect.settings)
      options += (options.empty() ? "" : ", ") + std::string(setting.option);
    throw CommandError(std::string(run.effect.name) + " needs " +
                       (run.effect.settings.size() > 1 ? "at least one of " : "") + options);
  }
  Owned mask;
  if (const auto path = TakeOption(run.args, "--mask")) {
    mask = Owned{run.Read(*path, "mask")};
    RequireSameSize(mask.get(), "the mask " + *path, source, "the picture " + input);
    host::Set<Ref>(effect, "Mask", mask.get());
  }
  const bool ignoreAlpha = TakeFlag(run.args, "--ignore-alpha");
  RejectUnknownOptions(run.args);
  // In place: the picture just read is the result, and no second picture is
  // made. It keeps its mask, which --ignore-alpha drops as Apply would.
  EffectProgress progress(run.host, effect, run.line);
  host::Call<void>(effect, kApplyInPlace, source);
  run.CheckCode();
  if (ignoreAlpha) host::entries::PictureMaskSetter(source, nullptr);
  run.host.Lock(source);
  return source;
}

Ref NewPoint(host::Host& host, const std::pair<int32_t, int32_t>& xy) {
  RequireClass(host, "Point", "shapebase");
  return host::New("Point", "Constructor(x as Integer,y as Integer)", xy.first, xy.second);
}

// mask := the product of the two masks' shown parts (255 - byte), for two grey
// masks of one size; 32-bit masks hold the grey in blue, green and red.
void MultiplyMasks(Ref mask, Ref other) {
  const host::PictureView a = host::ViewPicture(mask), b = host::ViewPicture(other);
  if (a.firstStoredRow == nullptr || b.firstStoredRow == nullptr || a.width != b.width ||
      a.height != b.height || a.depth < 24 || b.depth < 24)
    throw CommandError("the fill mask and the fill's transparency cannot be combined");
  const int stepA = a.depth / 8, stepB = b.depth / 8;
  for (int32_t y = 0; y < a.height; ++y) {
    uint8_t* p = a.RowAt(y);
    const uint8_t* q = b.RowAt(y);
    for (int32_t x = 0; x < a.width; ++x, p += stepA, q += stepB) {
      const int shown = ((255 - p[1]) * (255 - q[1]) + 127) / 255;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - shown);
    }
  }
}

Ref ApplyBlend(Run& run, Ref source) {
  Ref effect = run.Make();
  const auto fillPath = TakeOption(run.args, "--fill");
  if (!fillPath) throw CommandError("blend needs --fill FILE");
  run.SetSettings(effect);
  const std::string opacityText = TakeOption(run.args, "--opacity").value_or("1");
  const double opacity = ParseFraction(opacityText, "--opacity");
  if (opacity < 0 || opacity > 1)
    throw CommandError("--opacity must be from 0 to 1 (or 0% to 100%)");
  const auto fillMaskPath = TakeOption(run.args, "--fill-mask");
  const auto at = TakeOption(run.args, "--at");
  const auto wh = TakeOption(run.args, "--size");
  RejectUnknownOptions(run.args);
  Owned fill{run.Read(*fillPath, "fill")};
  Owned fillMask, location, size;
  if (fillMaskPath) {
    fillMask = Owned{run.Read(*fillMaskPath, "mask")};
    RequireSameSize(fillMask.get(), "the fill mask " + *fillMaskPath, fill.get(),
                    "the fill " + *fillPath);
  }
  // The fill's own transparency, as its mask, is a fill mask already (black shows
  // the fill); with --fill-mask as well, the two are multiplied.
  Ref shownBy = fillMask.get();
  if (const Ref fillAlpha = host::PeekPictureMask(fill.get()))
    shownBy = fillMask ? (MultiplyMasks(fillMask.get(), fillAlpha), fillMask.get()) : fillAlpha;
  if (at) location = Owned{NewPoint(run.host, ParsePair(*at, "--at"))};
  if (wh) size = Owned{NewPoint(run.host, ParsePair(*wh, "--size"))};
  EffectProgress progress(run.host, effect, run.line);
  Ref result = run.Judge(host::Call<Ref>(effect, kApplyBlend, source, fill.get(), opacity, shownBy,
                                         location.get(), size.get()));
  // The blend writes colours only: the picture's transparency stays as it was.
  if (const Ref sourceMask = host::PeekPictureMask(source))
    host::entries::PictureMaskSetter(result, sourceMask);
  return result;
}

Ref ApplyScale(Run& run, Ref source) {
  Ref effect = run.Make();
  const auto size = TakeOption(run.args, "--size");
  const auto widthText = TakeOption(run.args, "--width");
  const auto heightText = TakeOption(run.args, "--height");
  if (TakeFlag(run.args, "--ignore-mask")) host::Set<bool>(effect, "IgnoreMask", true);
  RejectUnknownOptions(run.args);
  if (size && (widthText || heightText))
    throw CommandError("scale takes --size WxH or --width/--height, not both");
  if (!size && !widthText && !heightText)
    throw CommandError("scale needs --size WxH, --width W or --height H");
  const auto [sourceWidth, sourceHeight] = PictureSize(source);
  int32_t width = sourceWidth, height = sourceHeight;
  if (size) std::tie(width, height) = ParsePair(*size, "--size");
  if (widthText) width = ParseInteger(*widthText, "--width");
  if (heightText) height = ParseInteger(*heightText, "--height");
  // Within the library's own range, the result must be a picture plughost can write.
  if (width > 0 && height > 0) CheckPictureSize(width, height, "the scaled size");
  EffectProgress progress(run.host, effect, run.line);
  if (size || (widthText && heightText))
    return run.Judge(host::Call<Ref>(effect, kBilinear, source, width, height));
  if (widthText) return run.Judge(host::Call<Ref>(effect, kHorizontal, source, width));
  return run.Judge(host::Call<Ref>(effect, kVertical, source, height));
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

// extract: the alpha picture is written as alpha (255 opaque), the inverse of the
// mask the library hands out. All files appear, or none.
void Extract(Run& run, Ref source, const std::string& output, const WriteOptions& options) {
  Ref mixer = run.Make();
  RejectUnknownOptions(run.args);
  const host::ClassInfo& cls = *run.host.ClassOf(mixer);
  const bool alpha = host::PeekPictureMask(source) != nullptr;
  int32_t flags = 0;
  for (const Channel& channel : kChannels)
    if (alpha || std::string(channel.name) != "alpha")
      flags |= IntegerOrConstant(cls, "", channel.flag, "channel flag");
  for (const Channel& channel : kChannels)
    CheckOutputPath(WithSuffix(output, std::string("-") + channel.name));
  {
    EffectProgress progress(run.host, mixer, run.line);
    host::Call(mixer, "ExtractChannels(source as Picture,flags as Integer)", source, flags);
  }
  run.CheckCode();
  OutputSet outputs;
  for (const Channel& channel : kChannels) {
    if (!alpha && std::string(channel.name) == "alpha") continue;
    Owned picture{run.Judge(host::Get<Ref>(mixer, channel.property))};
    if (std::string(channel.name) == "alpha") InvertGrey(picture.get());
    const std::string path = WithSuffix(output, std::string("-") + channel.name);
    WritePicture(outputs.Add(path), picture.get(), options, run.line.Phase(channel.name));
  }
  outputs.CommitAll();
}

// combine: INPUT names the grey pictures as extract wrote them; an alpha file,
// when there is one, must match the others.
Ref Combine(Run& run, const std::string& input) {
  Ref mixer = run.Make();
  RejectUnknownOptions(run.args);
  const std::string redPath = WithSuffix(input, "-red");
  Owned red{run.Read(redPath, "red")};
  Owned green{run.Read(WithSuffix(input, "-green"), "green")};
  Owned blue{run.Read(WithSuffix(input, "-blue"), "blue")};
  RequireSameSize(green.get(), WithSuffix(input, "-green"), red.get(), redPath);
  RequireSameSize(blue.get(), WithSuffix(input, "-blue"), red.get(), redPath);
  const std::string alphaPath = WithSuffix(input, "-alpha");
  std::error_code error;
  if (!std::filesystem::exists(alphaPath, error)) {
    EffectProgress progress(run.host, mixer, run.line);
    return run.Judge(host::Call<Ref>(
        mixer, "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture",
        red.get(), green.get(), blue.get()));
  }
  Owned alpha{run.Read(alphaPath, "alpha")};
  RequireSameSize(alpha.get(), alphaPath, red.get(), redPath);
  InvertGrey(alpha.get());  // alpha as stored becomes the mask the library expects
  EffectProgress progress(run.host, mixer, run.line);
  return run.Judge(host::Call<Ref>(mixer,
                                   "CombineChannels(red as Picture,green as Picture,blue as "
                                   "Picture,alpha as Picture) as Picture",
                                   red.get(), green.get(), blue.get(), alpha.get()));
}

void PrintEffectHelp(std::ostream& out, host::Host& host, const Effect& effect) {
  out << "plughost apply " << effect.name << " INPUT OUTPUT";
  for (const Setting& setting : effect.settings)
    out << (effect.settingRequired ? " " : " [") << setting.option << " VALUE"
        << (effect.settingRequired ? "" : "]");
  out << " [options]\n  " << effect.summary << "\n  class " << effect.className << " of "
      << effect.library << '\n';
  const host::ClassInfo* cls = host.FindClass(effect.className);
  if (cls == nullptr) {
    out << "  (" << effect.library << " is not loaded: its options cannot be listed)\n";
    return;
  }
  Owned sample{host::New(effect.className)};
  for (const Setting& setting : effect.settings) {
    out << "  " << setting.option << ' ';
    if (setting.constantPrefix) {
      out << "NAME|N  property " << setting.property << "; one of:";
      for (const auto& [name, value] : ConstantChoices(*cls, setting.constantPrefix))
        out << ' ' << name << " (" << value << ')';
    } else {
      out << "N  property " << setting.property << ", " << setting.min << " to " << setting.max;
    }
    if (sample) out << "; default " << host::Get<int32_t>(sample.get(), setting.property);
    out << (effect.settingRequired && effect.settings.size() == 1 ? " (required)" : "") << '\n';
  }
  if (effect.settingRequired && effect.settings.size() > 1)
    out << "  (at least one of these is required; the others keep their default)\n";
  switch (effect.kind) {
    case Kind::Tone:
      out << "  --mask FILE  a selection, the picture's size: where the mask is black the effect\n"
             "               applies fully, where it is white the picture is kept, grey mixes\n"
             "  --ignore-alpha  the result gets no transparency\n";
      break;
    case Kind::Blend:
      out << "  --fill FILE  the picture laid over (required)\n"
             "  --opacity X  0 to 1, or a percentage such as 50%; default 1\n"
             "  --at X,Y     where the fill's top left corner goes; default 0,0\n"
             "  --size W,H   the area covered; default the fill's size\n"
             "  --fill-mask FILE  the fill's size: black shows the fill, white keeps the picture\n"
             "  The fill's own transparency shows it as much as it is opaque; with --fill-mask\n"
             "  the two are multiplied. The result keeps the picture's transparency.\n";
      break;
    case Kind::Scale:
      out << "  --size WxH | --width W | --height H   the new size (one side alone keeps the "
             "other)\n"
             "  --ignore-mask  the result gets no transparency\n";
      break;
    case Kind::Extract:
    case Kind::Combine:
      out << "  the alpha file holds alpha: white (255) is opaque, black transparent\n";
      break;
  }
  out << "  --threads N  the effect's MultiprocessingHint\n"
         "  --quality N  JPEG output quality, 1 to 100; default 90\n"
         "  --strip      drop the input's EXIF, colour profile and PNG colour chunks\n"
         "  --format png|jpeg|bmp  the output's format: required when OUTPUT is - (standard\n"
         "               output); a file's extension must agree with it\n";
}

}  // namespace

void PrintApplyHelp(std::ostream& out, host::Host& host, const std::string& effectName) {
  if (const Effect* effect = FindEffect(effectName)) return PrintEffectHelp(out, host, *effect);
  out << "plughost apply EFFECT INPUT OUTPUT [options]\n"
         "  Pictures: PNG, JPEG and BMP (24- or 32-bit), by their contents; the output's\n"
         "  format by its extension or --format. INPUT - reads standard input, OUTPUT -\n"
         "  writes standard output (with --format png|jpeg|bmp). Transparency becomes the\n"
         "  picture's mask and the result's mask is written back as alpha. Effects:\n";
  for (const Effect& effect : kEffects)
    out << "    " << effect.name << ": " << effect.summary << '\n';
  out << "  EXIF, ICC profiles and PNG's sRGB, gAMA, cHRM are kept where the output's format\n"
         "  holds them (--strip drops them); a grey input that stays grey is written grey.\n";
  out << "  plughost apply EFFECT --help lists an effect's options, ranges and defaults.\n";
}

int ApplyCommand(host::Host& host, Args args) {
  if (WantsHelp(args)) {
    PrintApplyHelp(std::cout, host, args.empty() ? "" : args[0]);
    return 0;
  }
  const std::string usage =
      "plughost apply EFFECT INPUT OUTPUT [options]; effects: " + EffectNames();
  if (args.empty()) throw CommandError("usage: " + usage);
  const Effect* effect = FindEffect(args[0]);
  if (effect == nullptr)
    throw CommandError("unknown effect " + args[0] + "; effects: " + EffectNames());
  args.erase(args.begin());
  // Operands are the arguments that are neither options nor their values.
  Args operands, options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() > 2 && args[i].rfind("--", 0) == 0) {
      options.push_back(args[i]);
      const bool flag =
          args[i] == "--ignore-alpha" || args[i] == "--ignore-mask" || args[i] == "--strip";
      if (!flag && i + 1 < args.size()) options.push_back(args[++i]);
      continue;
    }
    operands.push_back(args[i]);
  }
  RequireOperands(operands, 2, usage);
  args = std::move(options);
  const std::string input = operands[0];
  const std::string output = operands[1];
  WriteOptions written;
  written.format = TakeOption(args, "--format").value_or("");
  const bool strip = TakeFlag(args, "--strip");
  CheckOutputName(output, written.format);
  if (output == "-" && (effect->kind == Kind::Extract))
    throw CommandError("extract writes several files: its OUTPUT cannot be standard output (-)");
  if (input == "-" && effect->kind == Kind::Combine)
    throw CommandError("combine reads several files: its INPUT cannot be standard input (-)");
  int fromStandardInput = input == "-";
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if ((args[i] == "--fill" || args[i] == "--mask" || args[i] == "--fill-mask") &&
        args[i + 1] == "-")
      ++fromStandardInput;
  if (fromStandardInput > 1)
    throw CommandError("standard input (-) can be only one of the pictures read");
  CheckOutputPath(output);
  if (const auto quality = TakeOption(args, "--quality")) {
    written.quality = ParseInteger(*quality, "--quality");
    if (written.quality < 1 || written.quality > 100)
      throw CommandError("--quality must be from 1 to 100");
  }

  ProgressLine line;
  Run run{host, args, *effect, line, Owned{}, {}};
  Owned result;
  ImageMetadata metadata;  // the input's, read with it
  if (effect->kind == Kind::Combine) {
    result = Owned{Combine(run, input)};
  } else {
    // The blend counts the fill's rows in storage order, upwards for bottom-up
    // pictures: its pictures are kept top-down, so that --at and --size count from
    // the top left on every platform.
    if (effect->kind == Kind::Blend) host.Pictures() = {host::PictureStorage::PackedBitmap, false};
    // What the input says about how to show it goes to the output unless --strip;
    // extract's channel pictures are data of their own and get none of it.
    Owned source{run.Read(input, "reading", &metadata)};
    written.grey = metadata.grey;
    if (!strip) written.metadata = &metadata;
    switch (effect->kind) {
      case Kind::Extract:
        written.metadata = nullptr;
        Extract(run, source.get(), output, written);
        return 0;
      case Kind::Tone:
        result = Owned{ApplyTone(run, source.get(), input)};
        break;
      case Kind::Blend:
        result = Owned{ApplyBlend(run, source.get())};
        break;
      default:
        result = Owned{ApplyScale(run, source.get())};
        break;
    }
  }
  OutputFile out(output);
  WritePicture(out, result.get(), written, line.Phase("writing"));
  out.Commit();
  return 0;
}

}  // namespace plughost
