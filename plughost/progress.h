// A progress bar on the terminal (standard error), one line per phase: reading,
// the effect, writing. Silent when standard error is not a terminal.
#pragma once

#include <string>

#include "plughost/image_io.h"

namespace plughost {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();  // ends the line of the last phase
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  bool Enabled() const { return enabled_; }
  // Reports for a new phase named label; empty when the bar is silent. The
  // returned function may be called until the next Phase call.
  Progress Phase(const std::string& label);
  void Draw(int64_t done, int64_t total);

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  int lastPercent_ = -1;
};

}  // namespace plughost
