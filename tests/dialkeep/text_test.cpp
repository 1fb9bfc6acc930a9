#include "dialkeep/core/text.h"

#include <gtest/gtest.h>

namespace dialkeep {
namespace {

TEST(RemoveAll, Cases) {
  struct Case {
    std::string text, needle, expected;
  };
  const Case cases[] = {
      {"a~~b", "~", "ab"},
      {"  a b \t", "", "a b"},
      {" \"x\" y ", "\"", " x y "},  // a needle with a quote: untrimmed
      {" ~ My ~Title~ ", "~", "My Title"},
      {"aabb", "ab", ""},  // a deletion that makes a new occurrence removes it too
      {"abc", "x", "abc"},
      {"", "~", ""},
      {"\x01 text \x1f", "~", "text"},  // control characters count as blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveAll(c.text, c.needle), c.expected) << c.text << " / " << c.needle;
  }
}

TEST(EchoWithoutPassword, DropsThePasswordFieldAndKeepsTheBars) {
  struct Case {
    std::string line, expected;
  };
  const Case cases[] = {
      {"dk.exe  |Office|alice|secret|555|True", "dk.exe  |Office|alice||555|True"},
      {"dk.exe  |Office|alice|secret", "dk.exe  |Office|alice|"},
      {"dk.exe  |Office|alice", "dk.exe  |Office|alice"},
      // Quoted so that the raw line holds no " |": the parser sees one once the quotes
      // are gone, and so does the mask.
      {"\"C:\\dk.exe\" \"|Office|alice|secret|555\"", "\"C:\\dk.exe\" \"|Office|alice||555\""},
      {"dk.exe \" |Office|al\"ice|se\"cret|1|True", "dk.exe \" |Office|al\"ice||1|True"},
      // No field list at all: only what stands before the first bar, and the bars.
      {"dk.exe Office|alice|secret|555", "dk.exe Office|||"},
      {"dk.exe -s C:\\x.exe", "dk.exe -s C:\\x.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(EchoWithoutPassword(c.line), c.expected) << c.line;
}

TEST(FolderPart, UpToTheLastDelimiter) {
  EXPECT_EQ(FolderPart("C:\\Apps\\x.exe", "\\:"), "C:\\Apps\\");
  EXPECT_EQ(FolderPart("C:x.exe", "\\:"), "C:");
  EXPECT_EQ(FolderPart("x.exe", "\\:"), "");
  EXPECT_EQ(FolderPart("/opt/a:b/x", "/"), "/opt/a:b/");
}

TEST(LinkFileName, KeepsTheLinkInItsFolder) {
  struct Case {
    std::string title, expected;
  };
  const Case cases[] = {
      {"Norvik Mail", "Norvik Mail"},
      {"..\\..\\Windows\\evil", "___.._Windows_evil"},
      {"../../.config/autostart/x", "___.._.config_autostart_x"},
      {".", "_"},  // leading dots would hide the link
      {"..", "__"},
      {".Mail.", "_Mail."},
      {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"line\nbreak", "line_break"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com7", "_Com7"},
      {"LPT1 ..", "_LPT1 .."},
      {"COM0", "COM0"},
      {"Console", "Console"},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkFileName(c.title), c.expected) << c.title;
}

}  // namespace
}  // namespace dialkeep
