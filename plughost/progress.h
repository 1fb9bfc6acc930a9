// A job's progress on the terminal (standard error): one line, redrawn in place,
// naming the phase (reading, the effect, writing) and its file. It appears only
// once the job has run for half a second (PLUGHOST_PROGRESS_DELAY seconds when
// set), fits the terminal's width, and is cleared when the job ends, so a quick
// job shows nothing and none leaves a line behind. Nothing at all is shown when
// standard error is not a terminal, or with quiet.
#pragma once

#include <chrono>
#include <string>

#include "plughost/image_io.h"

namespace plughost {

class ProgressLine {
 public:
  // subject: the file the job is about, named by phases that name no file.
  explicit ProgressLine(std::string subject, bool quiet = false);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  bool Enabled() const { return enabled_; }
  // Reports for a new phase on file (the subject when empty); empty when the line
  // is silent. The returned function may be called until the next Phase call.
  Progress Phase(const std::string& label, const std::string& file = "");
  void Draw(int64_t done, int64_t total);

 private:
  void Show(const std::string& text);

  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration delay_;
  std::string subject_;
  std::string label_;
  std::string file_;
  int percent_ = -1;
  bool shown_ = false;  // the job has run long enough to be shown
  std::string drawn_;   // what the line shows now
};

// The line for a phase: "label file [####      ]  40%", at most columns - 1
// columns wide, so that the cursor never reaches the last column, where
// terminals wrap. Narrower terminals get a shorter bar (10 to 40 columns), then
// the file's name without its beginning ("...name.png"), then no bar, then the
// figure alone. Control characters and bytes that are not UTF-8 in the name are
// shown as '?'; East Asian wide characters count as two columns.
std::string ProgressText(const std::string& label, const std::string& file, int percent,
                         int columns);

}  // namespace plughost
