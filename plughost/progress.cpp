#include "plughost/progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "plughost/terminal_platform.h"

namespace plughost {
namespace {

constexpr double kDefaultDelaySeconds = 0.5;
constexpr int kDefaultColumns = 80;
constexpr int kMinBar = 10, kMaxBar = 40;
constexpr int kMinName = 8;  // "..." and the last five characters

// A character of UTF-8 text: its bytes and the columns a terminal gives it.
// control: a control character, or a byte that starts no valid sequence.
struct Glyph {
  size_t start, size;
  int columns;
  bool control;
};

// Columns of a code point: 2 for the wide East Asian blocks and emoji, 0 for
// combining accents, 1 otherwise (as most terminals show them).
int ColumnsOf(uint32_t c) {
  static const struct {
    uint32_t first, last;
    int columns;
  } kRanges[] = {
      {0x0300, 0x036F, 0}, {0x200B, 0x200F, 0},   {0x1100, 0x115F, 2},   {0x2E80, 0x303E, 2},
      {0x3041, 0x33FF, 2}, {0x3400, 0x4DBF, 2},   {0x4E00, 0x9FFF, 2},   {0xA000, 0xA4CF, 2},
      {0xAC00, 0xD7A3, 2}, {0xF900, 0xFAFF, 2},   {0xFE30, 0xFE4F, 2},   {0xFF00, 0xFF60, 2},
      {0xFFE0, 0xFFE6, 2}, {0x1F300, 0x1F64F, 2}, {0x1F900, 0x1F9FF, 2}, {0x20000, 0x3FFFD, 2}};
  for (const auto& range : kRanges)
    if (c >= range.first && c <= range.last) return range.columns;
  return 1;
}

// The text's characters; a byte that does not start a valid UTF-8 sequence is a
// character of its own.
std::vector<Glyph> Glyphs(const std::string& text) {
  std::vector<Glyph> glyphs;
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const size_t size = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
    uint32_t code = size == 1   ? lead
                    : size == 2 ? lead & 0x1Fu
                    : size == 3 ? lead & 0x0Fu
                                : lead & 0x07u;
    bool valid = size != 0 && i + size <= text.size();
    for (size_t k = 1; valid && k < size; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool control = !valid || code < 0x20 || (code >= 0x7F && code <= 0x9F);
    glyphs.push_back(valid ? Glyph{i, size, control ? 1 : ColumnsOf(code), control}
                           : Glyph{i, 1, 1, true});
    i += valid ? size : 1;
  }
  return glyphs;
}

int Columns(const std::string& text) {
  int columns = 0;
  for (const Glyph& glyph : Glyphs(text)) columns += glyph.columns;
  return columns;
}

// The text's end in at most `columns` columns, "..." first when some is dropped.
std::string Tail(const std::string& text, int columns) {
  if (Columns(text) <= columns) return text;
  const std::string dots = std::string("...").substr(0, static_cast<size_t>(std::min(columns, 3)));
  const std::vector<Glyph> glyphs = Glyphs(text);
  size_t start = text.size();
  int used = Columns(dots);
  for (auto glyph = glyphs.rbegin(); glyph != glyphs.rend(); ++glyph) {
    if (used + glyph->columns > columns) break;
    used += glyph->columns;
    start = glyph->start;
  }
  return dots + text.substr(start);
}

// A name that cannot move the cursor or talk to the terminal: control
// characters and stray bytes become '?'.
std::string Printable(const std::string& name) {
  std::string shown;
  for (const Glyph& glyph : Glyphs(name))
    shown += glyph.control ? std::string("?") : name.substr(glyph.start, glyph.size);
  return shown;
}

std::string Bar(int percent, int width) {
  const int filled = percent * width / 100;
  return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
}

// How long a job runs before its progress shows: PLUGHOST_PROGRESS_DELAY seconds
// (0 shows every job), else half a second.
std::chrono::steady_clock::duration Delay() {
  double seconds = kDefaultDelaySeconds;
  if (const char* text = std::getenv("PLUGHOST_PROGRESS_DELAY")) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end != text && *end == '\0' && value >= 0 && value <= 1e6) seconds = value;
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// The terminal's width; COLUMNS where the system does not say.
int TerminalWidth() {
  if (const int columns = platform::TerminalColumns(stderr); columns > 0) return columns;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return kDefaultColumns;
}

}  // namespace

std::string ProgressText(const std::string& label, const std::string& file, int percent,
                         int columns) {
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%%", std::clamp(percent, 0, 100));
  const int room = columns - 1;
  const int figureColumns = Columns(figure);
  const std::string name = Printable(file);
  // Room for the name in "label name figure", and what the bar can have of it.
  const int nameRoom = room - Columns(label) - 2 - figureColumns;
  const int barRoom = nameRoom - Columns(name) - 1;
  if (barRoom >= kMinBar + 2)
    return label + " " + name + " " + Bar(percent, std::min(barRoom - 2, kMaxBar)) + " " + figure;
  const int shortRoom = nameRoom - kMinBar - 3;
  if (shortRoom >= std::min(Columns(name), kMinName))
    return label + " " + Tail(name, shortRoom) + " " + Bar(percent, kMinBar) + " " + figure;
  if (nameRoom >= std::min(Columns(name), kMinName))
    return label + " " + Tail(name, nameRoom) + " " + figure;
  if (room >= Columns(label) + 1 + figureColumns) return label + " " + figure;
  if (room >= figureColumns) return figure;
  return "";
}

ProgressLine::ProgressLine(std::string subject, bool quiet)
    : enabled_(!quiet && platform::IsTerminal(stderr)),
      start_(std::chrono::steady_clock::now()),
      delay_(Delay()),
      subject_(std::move(subject)) {}

ProgressLine::~ProgressLine() {
  Show("");
}

Progress ProgressLine::Phase(const std::string& label, const std::string& file) {
  if (!enabled_) return {};
  label_ = label;
  file_ = file.empty() ? subject_ : file;
  percent_ = -1;
  return [this](int64_t done, int64_t total) { Draw(done, total); };
}

void ProgressLine::Draw(int64_t done, int64_t total) {
  if (!enabled_ || total <= 0) return;
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent == percent_ && shown_) return;  // redrawn only when the figure changes
  percent_ = percent;
  if (!shown_ && std::chrono::steady_clock::now() - start_ < delay_) return;
  shown_ = true;
  Show(ProgressText(label_, file_, percent, TerminalWidth()));
}

// Overwrites the line; what the old text had beyond the new is blanked.
void ProgressLine::Show(const std::string& text) {
  if (text == drawn_) return;
  const int blank = std::max(Columns(drawn_) - Columns(text), 0);
  std::fprintf(stderr, "\r%s%s%s", text.c_str(), std::string(blank, ' ').c_str(),
               text.empty() ? "\r" : "");
  std::fflush(stderr);
  drawn_ = text;
}

}  // namespace plughost
