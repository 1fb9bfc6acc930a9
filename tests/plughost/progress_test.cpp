// The progress line's text at every terminal width: never wider than the
// terminal less one column, the figure always, the file's name (or its end)
// whenever there is room, and nothing a name could use to steer the terminal.
#include "plughost/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace plughost {
namespace {

// Columns as a terminal shows the test's names: the CJK characters are wide.
int ShownColumns(const std::string& text) {
  int columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte == 0xE5 || byte == 0xE6 ? 2 : 1;  // 名 and 前 start with these
  }
  return columns;
}

TEST(ProgressTextTest, FitsEveryWidthAndKeepsTheNamesEnd) {
  const struct {
    std::string file;
    std::string end;  // what must show once there is room for a name
  } files[] = {
      {"a.png", "a.png"},
      {"a-rather-long-folder/a-rather-long-picture-name.png", "name.png"},
      {"photos/\xC3\xA9t\xC3\xA9-\xE5\x90\x8D\xE5\x89\x8D.jpg",
       "\xE5\x89\x8D.jpg"},  // été-名前.jpg
      {"evil\x1B]0;title\x07\n\xC2\x9B"
       "2J.png",
       "2J.png"},
  };
  for (const auto& [file, end] : files)
    for (int columns = 1; columns <= 120; ++columns)
      for (int percent : {0, 42, 100}) {
        const std::string text = ProgressText("reading", file, percent, columns);
        const std::string where = file + " at " + std::to_string(columns) + ": \"" + text + '"';
        EXPECT_LE(ShownColumns(text), columns - 1) << where;
        for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << where;
        EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << where;  // C1 CSI
        char figure[8];
        std::snprintf(figure, sizeof figure, "%3d%%", percent);
        if (columns > 4) {
          EXPECT_EQ(text.substr(text.size() - 4), figure) << where;
        }
        if (columns >= 40) {
          EXPECT_NE(text.find(end), std::string::npos) << where;
        }
      }
}

TEST(ProgressTextTest, BarShrinksBeforeTheNameDoes) {
  EXPECT_EQ(ProgressText("reading", "photo.jpg", 42, 80),
            "reading photo.jpg [################                        ]  42%");
  EXPECT_EQ(ProgressText("reading", "photo.jpg", 100, 36), "reading photo.jpg [##########] 100%");
  const std::string name = "a-rather-long-name.png";
  EXPECT_EQ(ProgressText("writing", name, 5, 40), "writing ...g-name.png [          ]   5%");
  EXPECT_EQ(ProgressText("writing", name, 5, 30), "writing ...long-name.png   5%");
  EXPECT_EQ(ProgressText("writing", name, 5, 14), "writing   5%");
  EXPECT_EQ(ProgressText("writing", name, 5, 6), "  5%");
  EXPECT_EQ(ProgressText("writing", name, 5, 4), "");
}

}  // namespace
}  // namespace plughost
