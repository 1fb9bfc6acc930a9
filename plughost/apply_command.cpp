// plughost apply EFFECT INPUT OUTPUT [options]: a picture effect on a PNG, JPEG
// or BMP file, through the effect classes' registered vocabulary. The input's
// alpha is the picture's mask; the result's mask is written back as alpha. Every
// call is judged by its result and by the effect's ErrorCode: any failure is
// reported in words and leaves no output.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "host/calls.h"
#include "host/pictures.h"
#include "lumatone/effect_settings.h"
#include "plughost/commands.h"
#include "plughost/file_platform.h"
#include "plughost/files.h"
#include "plughost/geometry.h"
#include "plughost/pictures_io.h"
#include "plughost/progress.h"

namespace plughost {
namespace {

using host::Owned;
using host::Ref;
namespace settings = lumatone::settings;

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

// An Integer property set from an option: the library's own row (class, property,
// range quoted in help and when the library refuses a value, and the prefix of
// the class's constants the option may name).
struct Setting : lumatone::EffectSetting {
  const char* option;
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
     settings::kBrightness.className,
     "lumatone",
     Kind::Tone,
     "adds N to every channel",
     {{settings::kBrightness, "--value"}},
     true},
    {"contrast",
     settings::kContrast.className,
     "lumatone",
     Kind::Tone,
     "stretches (N > 0) or flattens (N < 0) the channels around the middle",
     {{settings::kContrast, "--value"}},
     true},
    {"sepia",
     settings::kSepia.className,
     "lumatone",
     Kind::Tone,
     "a sepia tone of depth N",
     {{settings::kSepia, "--value"}},
     true},
    {"colorfilter",
     settings::kColorFilterRed.className,
     "lumatone",
     Kind::Tone,
     "adds R, G and B to the red, green and blue channels",
     {{settings::kColorFilterRed, "--red"},
      {settings::kColorFilterGreen, "--green"},
      {settings::kColorFilterBlue, "--blue"}},
     true},
    {"grayscale",
     settings::kGrayscaleType.className,
     "lumatone",
     Kind::Tone,
     "grey levels by the chosen weighting",
     {{settings::kGrayscaleType, "--type"}},
     false},
    {"invert",
     settings::kInvertClass,
     "lumatone",
     Kind::Tone,
     "each channel becomes 255 minus itself",
     {},
     false},
    {"blend",
     settings::kBlendMode.className,
     "lumatone",
     Kind::Blend,
     "lays the --fill picture over the picture in one of the blend modes",
     {{settings::kBlendMode, "--mode"}},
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
    throw UsageError(what + " must be a number or one of: " + names);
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
  EffectProgress(host::Host& host, Ref effect, const std::string& label, ProgressLine& line)
      : host_(host) {
    if (!line.Enabled()) return;
    Progress phase = line.Phase(label);
    recorder_ = Owned{host.NewProgressRecorder()};
    host::Set<Ref>(effect, "ProgressHandler", recorder_.get());
    host.SetProgressListener([this, phase](int32_t value, int32_t total) {
      if (pictureRows_ > 0) return phase(firstRow_ + value, pictureRows_);
      phase(value, total);
    });
  }
  ~EffectProgress() { host_.SetProgressListener(nullptr); }
  EffectProgress(const EffectProgress&) = delete;
  EffectProgress& operator=(const EffectProgress&) = delete;
  // The calls that follow apply the effect to a band of a picture of pictureRows
  // rows from firstRow on, and report in the picture's rows.
  void InBand(int32_t firstRow, int32_t pictureRows) {
    firstRow_ = firstRow;
    pictureRows_ = pictureRows;
  }

 private:
  host::Host& host_;
  Owned recorder_;
  int32_t firstRow_ = 0, pictureRows_ = 0;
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

// What --threads (MultiprocessingHint) takes: CPU_USE_MACHINE_CORE_COUNT (-1),
// CPU_USE_AUTOMATIC (0) or a number of threads; the libraries use at most 8.
constexpr int32_t kFewestThreads = -1, kMostThreads = 8;

int32_t ThreadsValue(const std::string& text) {
  const int32_t threads = ParseInteger(text, "--threads");
  if (threads < kFewestThreads || threads > kMostThreads)
    throw UsageError("--threads " + text + ": the effects take " + std::to_string(kFewestThreads) +
                     " to " + std::to_string(kMostThreads));
  return threads;
}

// A setting's value as given: a number within the setting's range, or one of the
// class's constants (cls may be null when the library is not loaded; a constant's
// name is then left to the library's check).
int32_t SettingValue(const host::ClassInfo* cls, const Effect& effect, const Setting& setting,
                     const std::string& text) {
  if (setting.constantPrefix)
    return cls ? IntegerOrConstant(*cls, setting.constantPrefix, text, setting.option) : 0;
  const int32_t value = ParseInteger(text, setting.option);
  if (value < setting.min || value > setting.max)
    throw UsageError(std::string(setting.option) + " " + text + ": " + effect.name + " takes " +
                     std::to_string(setting.min) + " to " + std::to_string(setting.max));
  return value;
}

std::string MissingSettingMessage(const Effect& effect) {
  std::string options;
  for (const Setting& setting : effect.settings)
    options += (options.empty() ? "" : ", ") + std::string(setting.option);
  return std::string(effect.name) + " needs " +
         (effect.settings.size() > 1 ? "at least one of " : "") + options;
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
      host::Set<int32_t>(object.get(), "MultiprocessingHint", ThreadsValue(*threads));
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
      if (setting.constantPrefix == nullptr)
        hint += std::string("; ") + setting.option + " accepts " + std::to_string(setting.min) +
                " to " + std::to_string(setting.max);
      if (const auto value = TakeOption(args, setting.option)) {
        host::Set<int32_t>(target, setting.property, SettingValue(&cls, effect, setting, *value));
        ++given;
      }
    }
    return given;
  }

  Ref Read(const std::string& path, ImageMetadata* metadata = nullptr) {
    return ReadPicture(path, line.Phase("reading", path), metadata);
  }
};

void RequireSameSize(Ref picture, const std::string& what, Ref reference,
                     const std::string& referenceName) {
  const auto size = PictureSize(picture), wanted = PictureSize(reference);
  if (size != wanted)
    throw CommandError(what + " is " + SizeText(size) + " pixels but " + referenceName + " is " +
                       SizeText(wanted) + ": they must be the same size");
}

// The tone effect, made and set from its options.
Ref MakeTone(Run& run) {
  Ref effect = run.Make();
  const int given = run.SetSettings(effect);
  if (run.effect.settingRequired && given == 0) throw UsageError(MissingSettingMessage(run.effect));
  return effect;
}

Ref ApplyTone(Run& run, Ref source, const std::string& input) {
  Ref effect = MakeTone(run);
  Owned mask;
  if (const auto path = TakeOption(run.args, "--mask")) {
    mask = Owned{run.Read(*path)};
    RequireSameSize(mask.get(), "the mask " + *path, source, "the picture " + input);
    host::Set<Ref>(effect, "Mask", mask.get());
  }
  const bool ignoreAlpha = TakeFlag(run.args, "--ignore-alpha");
  RejectUnknownOptions(run.args);
  // In place: the picture just read is the result, and no second picture is
  // made. It keeps its mask, which --ignore-alpha drops as Apply would.
  EffectProgress progress(run.host, effect, run.effect.name, run.line);
  host::Call<void>(effect, kApplyInPlace, source);
  run.CheckCode();
  if (ignoreAlpha) host::entries::PictureMaskSetter(source, nullptr);
  run.host.Lock(source);
  return source;
}

// The bytes of a band of rows a tone effect is applied to at a time.
constexpr int64_t kBandBytes = int64_t{8} << 20;

// Whether a tone effect may go by in bands of rows (ToneBands), as far as the
// command line tells: each band must be read, changed and written in step, so
// no --mask (a second file), no BMP output (written bottom-up), and no standard
// output, which a failure part way would leave half written. Standard input is
// read whole, as a file's metadata may follow its pixels (ToneBands::End).
bool ToneInBands(const Effect& effect, const Args& args, const std::string& input,
                 const std::string& output, const WriteOptions& written) {
  return effect.kind == Kind::Tone && input != "-" && output != "-" &&
         std::find(args.begin(), args.end(), "--mask") == args.end() &&
         OutputFormat(output, written.format) != "bmp";
}

// A tone effect applied a band of rows at a time as the input is read, each band
// written as soon as it is done: a pixel's result depends on that pixel alone,
// so the output is the whole picture's, made in memory bounded by the band. The
// same effect object, settings and thread hint serve every band. The effect is
// made, and the output started, at the first band, and every failure of a band
// waits for the end of the input (ReadPictureInBands): the errors show in the
// order the whole-picture path gives them.
class ToneBands : public BandHandler {
 public:
  ToneBands(Run& run, const std::string& input, const std::string& output,
            const WriteOptions& written, bool strip, ImageMetadata& metadata)
      : run_(run),
        input_(input),
        output_(output),
        written_(written),
        strip_(strip),
        metadata_(metadata) {}

  // A grey input is written grey only if every pixel of the result is: that
  // shows only at its end.
  bool WantBands(int32_t width, int32_t height, bool alpha) override {
    width_ = width, height_ = height, alpha_ = alpha;
    return !metadata_.grey;
  }
  void Band(Ref band, int32_t firstRow) override {
    if (effect_ == nullptr) {
      effect_ = MakeTone(run_);
      ignoreAlpha_ = TakeFlag(run_.args, "--ignore-alpha");
      RejectUnknownOptions(run_.args);
      progress_ = std::make_unique<EffectProgress>(run_.host, effect_, run_.effect.name, run_.line);
    }
    run_.line.Phase(run_.effect.name);
    progress_->InBand(firstRow, height_);
    host::Call<void>(effect_, kApplyInPlace, band);
    run_.CheckCode();
    if (ignoreAlpha_) host::entries::PictureMaskSetter(band, nullptr);
    const Progress writing = run_.line.Phase("writing", output_);
    if (writer_ == nullptr) {
      out_ = std::make_unique<OutputFile>(output_);
      if (!strip_) written_.metadata = &kept_;
      kept_ = metadata_;
      writer_ = StartRowWriter(*out_, width_, height_, alpha_ && !ignoreAlpha_, written_, writing);
    }
    WritePictureRows(*writer_, band);
    run_.line.Phase("reading", input_);
  }
  // A PNG may carry metadata after its pixels, and a JPEG after its scan: when
  // the input's metadata changed after the output's was written, the output is
  // dropped and the input read again whole (ReadAgain).
  void End() override {
    if (!strip_ && !(kept_ == metadata_)) {
      readAgain_ = true;
      return;
    }
    writer_->Finish();
    out_->Commit();
  }
  bool ReadAgain() const { return readAgain_; }

 private:
  Run& run_;
  const std::string& input_;
  const std::string& output_;
  WriteOptions written_;
  const bool strip_;
  ImageMetadata& metadata_;
  ImageMetadata kept_;  // what the output's metadata was written from
  int32_t width_ = 0, height_ = 0;
  bool alpha_ = false, ignoreAlpha_ = false, readAgain_ = false;
  Ref effect_ = nullptr;  // owned by run_
  std::unique_ptr<EffectProgress> progress_;
  std::unique_ptr<OutputFile> out_;
  std::unique_ptr<RowWriter> writer_;
};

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
  if (!fillPath) throw UsageError("blend needs --fill FILE");
  run.SetSettings(effect);
  const double opacity =
      ParseFraction(TakeOption(run.args, "--opacity").value_or("1"), "--opacity");
  const auto fillMaskPath = TakeOption(run.args, "--fill-mask");
  const auto at = TakeOption(run.args, "--at");
  const auto gravityText = TakeOption(run.args, "--gravity");
  const auto wh = TakeOption(run.args, "--size");
  RejectUnknownOptions(run.args);
  const std::pair<int32_t, int32_t> offset = at ? ParsePair(*at, "--at") : std::pair{0, 0};
  const Gravity gravity = gravityText ? ParseGravity(*gravityText, "--gravity") : Gravity{};
  const SizeSpec sizeSpec = wh ? ParseSize(*wh, "--size") : SizeSpec{};
  Owned fill{run.Read(*fillPath)};
  Owned fillMask;
  if (fillMaskPath) {
    fillMask = Owned{run.Read(*fillMaskPath)};
    RequireSameSize(fillMask.get(), "the fill mask " + *fillMaskPath, fill.get(),
                    "the fill " + *fillPath);
  }
  // The covered part's size and its top left corner are worked out here, within
  // what the library takes as given; the defaults (0,0 and the whole fill) need no
  // Point.
  const Size fillSize = PictureSize(fill.get());
  const Size covered = CoveredSize(sizeSpec, fillSize, "--size");
  const auto corner = Place(gravity, offset, PictureSize(source), covered);
  Owned location, size;
  if (corner != std::pair{0, 0}) location = Owned{NewPoint(run.host, corner)};
  if (covered != fillSize) size = Owned{NewPoint(run.host, covered)};
  // The fill's own transparency, as its mask, is a fill mask already (black shows
  // the fill); with --fill-mask as well, the two are multiplied.
  Ref shownBy = fillMask.get();
  if (const Ref fillAlpha = host::PeekPictureMask(fill.get()))
    shownBy = fillMask ? (MultiplyMasks(fillMask.get(), fillAlpha), fillMask.get()) : fillAlpha;
  EffectProgress progress(run.host, effect, run.effect.name, run.line);
  Ref result = run.Judge(host::Call<Ref>(effect, kApplyBlend, source, fill.get(), opacity, shownBy,
                                         location.get(), size.get()));
  // The blend writes colours only: the picture's transparency stays as it was.
  if (const Ref sourceMask = host::PeekPictureMask(source))
    host::entries::PictureMaskSetter(result, sourceMask);
  return result;
}

// The new size as --size, or --width and/or --height, give it; what names the
// option in messages.
struct ScaleOptions {
  SizeSpec spec;
  const char* what;
};

ScaleOptions TakeScaleOptions(Args& args) {
  const auto size = TakeOption(args, "--size");
  const auto width = TakeOption(args, "--width");
  const auto height = TakeOption(args, "--height");
  if (size && (width || height))
    throw UsageError("scale takes --size WxH or --width/--height, not both");
  if (!size && !width && !height)
    throw UsageError("scale needs --size WxH, --width W or --height H");
  ScaleOptions scale{size ? ParseSize(*size, "--size") : SizeSpec{}, size ? "--size" : "scale"};
  if (width) scale.spec.width = ParseSide(*width, "--width");
  if (height) scale.spec.height = ParseSide(*height, "--height");
  return scale;
}

Ref ApplyScale(Run& run, Ref source) {
  Ref effect = run.Make();
  const ScaleOptions scale = TakeScaleOptions(run.args);
  if (TakeFlag(run.args, "--ignore-mask")) host::Set<bool>(effect, "IgnoreMask", true);
  RejectUnknownOptions(run.args);
  const Size from = PictureSize(source);
  const auto [width, height] = ScaledSize(scale.spec, from, scale.what);
  EffectProgress progress(run.host, effect, run.effect.name, run.line);
  // A side that keeps its length is left alone: one stretch does the other.
  if (height == from.second && width != from.first)
    return run.Judge(host::Call<Ref>(effect, kHorizontal, source, width));
  if (width == from.first && height != from.second)
    return run.Judge(host::Call<Ref>(effect, kVertical, source, height));
  return run.Judge(host::Call<Ref>(effect, kBilinear, source, width, height));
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
    EffectProgress progress(run.host, mixer, run.effect.name, run.line);
    host::Call(mixer, "ExtractChannels(source as Picture,flags as Integer)", source, flags);
  }
  run.CheckCode();
  OutputSet outputs;
  for (const Channel& channel : kChannels) {
    if (!alpha && std::string(channel.name) == "alpha") continue;
    Owned picture{run.Judge(host::Get<Ref>(mixer, channel.property))};
    if (std::string(channel.name) == "alpha") InvertGrey(picture.get());
    const std::string path = WithSuffix(output, std::string("-") + channel.name);
    WritePicture(outputs.Add(path), picture.get(), options, run.line.Phase("writing", path));
  }
  outputs.CommitAll();
}

// combine: INPUT names the grey pictures as extract wrote them; an alpha file,
// when there is one, must match the others.
Ref Combine(Run& run, const std::string& input) {
  Ref mixer = run.Make();
  RejectUnknownOptions(run.args);
  const std::string redPath = WithSuffix(input, "-red");
  Owned red{run.Read(redPath)};
  Owned green{run.Read(WithSuffix(input, "-green"))};
  Owned blue{run.Read(WithSuffix(input, "-blue"))};
  RequireSameSize(green.get(), WithSuffix(input, "-green"), red.get(), redPath);
  RequireSameSize(blue.get(), WithSuffix(input, "-blue"), red.get(), redPath);
  const std::string alphaPath = WithSuffix(input, "-alpha");
  std::error_code error;
  if (!std::filesystem::exists(alphaPath, error)) {
    EffectProgress progress(run.host, mixer, run.effect.name, run.line);
    return run.Judge(host::Call<Ref>(
        mixer, "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture",
        red.get(), green.get(), blue.get()));
  }
  Owned alpha{run.Read(alphaPath)};
  RequireSameSize(alpha.get(), alphaPath, red.get(), redPath);
  InvertGrey(alpha.get());  // alpha as stored becomes the mask the library expects
  EffectProgress progress(run.host, mixer, run.effect.name, run.line);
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
    // A default outside the setting's own range is no default: the value is required.
    const int32_t initial = sample ? host::Get<int32_t>(sample.get(), setting.property) : 0;
    if (sample && initial >= setting.min && initial <= setting.max) out << "; default " << initial;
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
             "  --opacity X  0 to 1, or 0% to 100%; default 1\n"
             "  --gravity G  the corner, edge or centre the fill is placed at: north-west,\n"
             "               north, north-east, west, center, east, south-west, south or\n"
             "               south-east; default north-west\n"
             "  --at X,Y     the fill's offset from there, into the picture (from the centre:\n"
             "               right and down); default 0,0\n"
             "  --size WxH   the part of the fill used, from its top left corner: 1 to the\n"
             "               fill's width and height, or a percentage of them (50%); W or H\n"
             "               left out is the fill's own; default the whole fill\n"
             "  --fill-mask FILE  the fill's size: black shows the fill, white keeps the picture\n"
             "  The fill's own transparency shows it as much as it is opaque; with --fill-mask\n"
             "  the two are multiplied. The result keeps the picture's transparency.\n";
      break;
    case Kind::Scale:
      out << "  --size WxH   the new size, 1 to 32767 pixels a side; Wx or xH gives one side\n"
             "               and keeps the aspect ratio; 50% or 50%x25% scale the sides\n"
             "  --width W | --height H   one side (pixels or a percentage), keeping the aspect\n"
             "               ratio; both together give the size\n"
             "               (a side that follows the other is rounded to nearest, at least 1)\n"
             "  --ignore-mask  the result gets no transparency\n";
      break;
    case Kind::Extract:
    case Kind::Combine:
      out << "  the alpha file holds alpha: white (255) is opaque, black transparent\n";
      break;
  }
  out << "  --threads N  the effect's MultiprocessingHint: 1 to 8 threads, 0 as many as the\n"
         "               effect finds best (default), -1 one per processor (at most 8);\n"
         "               with 1, plughost itself starts no thread either\n"
         "  --quality N  JPEG output quality, 1 to 100; default 90\n"
         "  --strip      drop the input's EXIF, colour profile and PNG colour chunks\n"
         "  --format png|jpeg|bmp  the output's format: required when OUTPUT is - (standard\n"
         "               output); a file's extension must agree with it\n"
         "  -q, --quiet  no progress line (shown on a terminal when a job takes more than\n"
         "               half a second)\n";
}

// Every option the effect takes, for TakeOperands.
OptionSpecs AcceptedOptions(const Effect& effect) {
  OptionSpecs accepted = {{"--threads", true}, {"--quality", true}, {"-q", false},
                          {"--quiet", false},  {"--strip", false},  {"--format", true}};
  for (const Setting& setting : effect.settings) accepted.push_back({setting.option, true});
  switch (effect.kind) {
    case Kind::Tone:
      accepted.insert(accepted.end(), {{"--mask", true}, {"--ignore-alpha", false}});
      break;
    case Kind::Blend:
      accepted.insert(accepted.end(), {{"--fill", true},
                                       {"--opacity", true},
                                       {"--fill-mask", true},
                                       {"--at", true},
                                       {"--gravity", true},
                                       {"--size", true}});
      break;
    case Kind::Scale:
      accepted.insert(
          accepted.end(),
          {{"--size", true}, {"--width", true}, {"--height", true}, {"--ignore-mask", false}});
      break;
    case Kind::Extract:
    case Kind::Combine:
      break;
  }
  return accepted;
}

// Every option's value parsed and checked as the effect's own code will, on a copy
// of the options, so that a usage error shows before any picture is decoded.
void CheckBeforeReading(host::Host& host, const Effect& effect, Args options) {
  const host::ClassInfo* cls = host.FindClass(effect.className);
  int given = 0;
  for (const Setting& setting : effect.settings)
    if (const auto value = TakeOption(options, setting.option)) {
      SettingValue(cls, effect, setting, *value);
      ++given;
    }
  if (effect.settingRequired && given == 0) throw UsageError(MissingSettingMessage(effect));
  if (const auto threads = TakeOption(options, "--threads")) ThreadsValue(*threads);
  if (effect.kind == Kind::Blend) {
    if (!TakeOption(options, "--fill")) throw UsageError("blend needs --fill FILE");
    if (const auto opacity = TakeOption(options, "--opacity")) ParseFraction(*opacity, "--opacity");
    if (const auto at = TakeOption(options, "--at")) ParsePair(*at, "--at");
    if (const auto gravity = TakeOption(options, "--gravity")) ParseGravity(*gravity, "--gravity");
    if (const auto size = TakeOption(options, "--size")) {
      const SizeSpec spec = ParseSize(*size, "--size");
      for (const Side* side : {&spec.width, &spec.height})
        if (side->unit == Side::Unit::Percent && side->value > 100)
          throw UsageError("--size: a percentage of the fill must be at most 100%");
    }
  }
  if (effect.kind == Kind::Scale) {
    const auto [spec, what] = TakeScaleOptions(options);
    // Sides in pixels are checked now; a percentage or a side that follows the
    // other's ratio needs the picture's size.
    if (spec.width.unit == Side::Unit::Pixels || spec.height.unit == Side::Unit::Pixels)
      ScaledSize(
          {spec.width.unit == Side::Unit::Pixels ? spec.width : Side{Side::Unit::Pixels, 1},
           spec.height.unit == Side::Unit::Pixels ? spec.height : Side{Side::Unit::Pixels, 1}},
          {1, 1}, what);
  }
}

// An input that can be read: a directory is named as one, and a file that cannot
// be opened gives the system's reason. FIFOs and devices are left to the reader
// (opening one here could block).
void CheckInput(const std::string& path) {
  if (path == "-") return;
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  if (type == std::filesystem::file_type::directory) throw CommandError(path + " is a directory");
  if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found)
    InputFile probe(path);
}

// The inputs readable and the output's folder writable, before any work: a file
// is made there under a temporary name and removed again.
void CheckFiles(const Effect& effect, const Args& options, const std::string& input,
                const std::string& output) {
  if (effect.kind == Kind::Combine) {
    for (const char* channel : {"-red", "-green", "-blue"}) CheckInput(WithSuffix(input, channel));
  } else {
    CheckInput(input);
  }
  for (const char* option : {"--mask", "--fill", "--fill-mask"}) {
    Args copy = options;
    if (const auto path = TakeOption(copy, option)) CheckInput(*path);
  }
  if (output == "-") return;
  CheckOutputPath(output);
  if (effect.kind == Kind::Extract)
    for (const Channel& channel : kChannels)
      CheckOutputPath(WithSuffix(output, std::string("-") + channel.name));
  OutputFile probe(output);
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
  if (args.empty()) throw UsageError("usage: " + usage);
  const Effect* effect = FindEffect(args[0]);
  if (effect == nullptr)
    throw UsageError("unknown effect " + args[0] + "; effects: " + EffectNames());
  args.erase(args.begin());
  const Args operands = TakeOperands(args, AcceptedOptions(*effect));
  bool quiet = false;
  while (TakeFlag(args, "-q") || TakeFlag(args, "--quiet")) quiet = true;
  RequireOperands(operands, 2, usage);
  const std::string input = operands[0];
  const std::string output = operands[1];
  WriteOptions written;
  written.format = TakeOption(args, "--format").value_or("");
  const bool strip = TakeFlag(args, "--strip");
  try {
    CheckOutputName(output, written.format);
  } catch (const CommandError& error) {
    throw UsageError(error.what());
  }
  if (output == "-" && effect->kind == Kind::Extract)
    throw UsageError("extract writes several files: its OUTPUT cannot be standard output (-)");
  if (input == "-" && effect->kind == Kind::Combine)
    throw UsageError("combine reads several files: its INPUT cannot be standard input (-)");
  int fromStandardInput = input == "-";
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if ((args[i] == "--fill" || args[i] == "--mask" || args[i] == "--fill-mask") &&
        args[i + 1] == "-")
      ++fromStandardInput;
  if (fromStandardInput > 1)
    throw UsageError("standard input (-) can be only one of the pictures read");
  CheckOutputPath(output);
  if (const auto quality = TakeOption(args, "--quality")) {
    written.quality = ParseInteger(*quality, "--quality");
    if (written.quality < 1 || written.quality > 100)
      throw UsageError("--quality " + *quality + ": JPEG quality is 1 to 100");
  }
  CheckBeforeReading(host, *effect, args);
  CheckFiles(*effect, args, input, output);
  // --threads 1: plughost starts no thread of its own either.
  {
    Args copy = args;
    if (const auto threads = TakeOption(copy, "--threads"))
      platform::Prefaulter::Allow(ThreadsValue(*threads) != 1);
  }

  ProgressLine line(input, quiet);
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
    Owned source;
    if (ToneInBands(*effect, args, input, output, written)) {
      Args options = args;  // kept for a second reading
      Run banded{host, options, *effect, line, Owned{}, {}};
      ToneBands bands(banded, input, output, written, strip, metadata);
      source = Owned{
          ReadPictureInBands(input, bands, kBandBytes, line.Phase("reading", input), &metadata)};
      if (!source && !bands.ReadAgain()) return 0;
      if (!source) metadata = ImageMetadata{};
    }
    if (!source) source = Owned{run.Read(input, &metadata)};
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
  WritePicture(out, result.get(), written, line.Phase("writing", output));
  out.Commit();
  return 0;
}

}  // namespace plughost
