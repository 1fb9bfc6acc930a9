// plughost fill OUTPUT --size WxH [--background COLOUR] [--rect X,Y,W,H,COLOUR]...
//
// A raw bitmap at work: a four-channel "RawBitmap" of pixelgrid is filled with
// the background and then each rectangle in turn ("FillRect"), and its pixels,
// read back one by one as host colours ("Pixel"), are written as a picture file.
// Colours are [#]RRGGBB or [#]RRGGBBAA (AA opacity, ff opaque).
#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/image_io.h"

namespace plughost {
namespace {

constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as "
    "Color)";
constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";

// "#RRGGBB[AA]" as a host Color: transparency (255 - opacity) in bits 24 to 31,
// then red, green and blue.
uint32_t ParseColour(const std::string& given, const std::string& what) {
  // The '#' is optional: a shell takes an unquoted word starting with it as a comment.
  const std::string text = given.empty() || given[0] == '#' ? given : "#" + given;
  const bool ok = (text.size() == 7 || text.size() == 9) && text[0] == '#' &&
                  text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
  if (!ok)
    throw UsageError(what + " must be a colour such as #ff8000 or #ff800080, not \"" + given + '"');
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(text.substr(1, 6), nullptr, 16));
  const uint32_t opacity =
      text.size() == 9 ? static_cast<uint32_t>(std::stoul(text.substr(7, 2), nullptr, 16)) : 255;
  return (255 - opacity) << 24 | rgb;
}

}  // namespace

int FillCommand(host::Host& host, Args args) {
  const std::string usage =
      "plughost fill OUTPUT --size WxH [--background COLOUR] [--rect X,Y,W,H,COLOUR]... "
      "[--format png|jpeg|bmp]";
  const Args operands = TakeOperands(
      args, {{"--size", true}, {"--background", true}, {"--rect", true}, {"--format", true}});
  const auto size = TakeOption(args, "--size");
  const uint32_t background =
      ParseColour(TakeOption(args, "--background").value_or("#ffffff"), "--background");
  std::vector<std::pair<std::vector<int32_t>, uint32_t>> rects;
  for (auto rect = TakeOption(args, "--rect", true); rect;
       rect = TakeOption(args, "--rect", true)) {
    const size_t comma = rect->find_last_of(',');
    std::vector<int32_t> box;
    std::string numbers = comma == std::string::npos ? "" : rect->substr(0, comma) + ",";
    for (size_t start = 0, end; (end = numbers.find(',', start)) != std::string::npos;
         start = end + 1)
      box.push_back(ParseInteger(numbers.substr(start, end - start), "--rect"));
    if (box.size() != 4 || box[2] < 1 || box[3] < 1)
      throw UsageError("--rect must be X,Y,W,H,COLOUR with W and H at least 1, not \"" + *rect +
                       '"');
    rects.emplace_back(box, ParseColour(rect->substr(comma + 1), "--rect"));
  }
  WriteOptions written;
  written.format = TakeOption(args, "--format").value_or("");
  RejectUnknownOptions(args);
  RequireOperands(operands, 1, usage);
  const std::string& output = operands[0];
  if (!size) throw UsageError("fill needs --size WxH");
  const auto [width, height] = ParsePair(*size, "--size");
  try {
    CheckPictureSize(width, height, "--size");
    CheckOutputName(output, written.format);
  } catch (const CommandError& error) {
    throw UsageError(error.what());
  }
  CheckOutputPath(output);
  RequireClass(host, "RawBitmap", "pixelgrid");

  host::Owned bitmap{
      host::New("RawBitmap", "Constructor(width as Integer,height as Integer,channels as Integer)",
                width, height, int32_t{4})};
  if (!bitmap || !host::Get<bool>(bitmap.get(), "IsValid"))
    throw CommandError("pixelgrid could not make a bitmap of " + *size);
  // FillRect counts its right and bottom edges in: W x H pixels are W - 1, H - 1.
  host::Call(bitmap.get(), kFillRect, int32_t{0}, int32_t{0}, width - 1, height - 1, background);
  for (const auto& [box, colour] : rects)
    host::Call(bitmap.get(), kFillRect, box[0], box[1], box[2] - 1, box[3] - 1, colour);

  Image image;
  image.Start(width, height);
  bool alpha = false;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = host::Call<uint32_t>(bitmap.get(), kPixel, x, y);
      uint8_t* p = image.Pixel(x, y);
      p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8),
      p[2] = static_cast<uint8_t>(c >> 16), p[3] = static_cast<uint8_t>(255 - (c >> 24));
      alpha |= p[3] != 255;
    }
  image.hasAlpha = alpha;
  WriteImage(output, image, written);
  return 0;
}

}  // namespace plughost
