#include "plughost/progress.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace plughost {

ProgressLine::ProgressLine() : enabled_(isatty(fileno(stderr)) != 0) {}

ProgressLine::~ProgressLine() {
  if (drawn_) std::fputc('\n', stderr);
}

Progress ProgressLine::Phase(const std::string& label) {
  if (!enabled_) return {};
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
  label_ = label;
  lastPercent_ = -1;
  return [this](int64_t done, int64_t total) { Draw(done, total); };
}

void ProgressLine::Draw(int64_t done, int64_t total) {
  if (!enabled_ || total <= 0) return;
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent == lastPercent_) return;  // redraw only when the figure changes
  lastPercent_ = percent;
  const int width = 40;
  const int filled = percent * width / 100;
  std::fprintf(stderr, "\r%-8s [%-*s] %3d%%", label_.c_str(), width,
               std::string(filled, '#').c_str(), percent);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace plughost
