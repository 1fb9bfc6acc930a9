// Link mode: the title, the link settings and the three log lines.
#include <gtest/gtest.h>

#include "fakes.h"

namespace dialkeep::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(Links, TitleFromTheSuiteTable) {
  struct Case {
    const char* path;
    const char* title;  // empty: no row matches
  };
  const Case cases[] = {
      {"C:\\Apps\\vexmail.exe", "Norvik Mail"},
      {"C:\\vexmail\\vexadmin.exe", "Norvik Admin"},  // the earlier row wins
      {"C:\\vexfax\\vexmail.exe", "Norvik Mail"},     // whatever stands first in the path
      {"C:\\vexsync\\tool.exe", "Norvik Sync"},       // folders count too
      {"C:\\Apps\\VEXMAIL.EXE", ""},                  // case-sensitive
      {"C:\\Apps\\other.exe", ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start(std::string(" -s ") + c.path);
    const Lines lines = h.Lines(kLinkLog);
    ASSERT_GE(lines.size(), 2u) << c.path;
    EXPECT_EQ(lines[1],
              std::string("03/07-09:05:01 Shortcut: Link: File: ") + c.path + ", " + c.title);
    // An untitled target stops after its Cmd and File lines: no link is asked for and no third
    // line is logged, yet the program still terminates once.
    if (*c.title) {
      ASSERT_EQ(h.shortcut.specs.size(), 1u) << c.path;
      EXPECT_EQ(h.shortcut.specs[0].Description, c.title);
      EXPECT_EQ(lines.size(), 3u);
    } else {
      EXPECT_TRUE(h.shortcut.specs.empty()) << c.path;
      EXPECT_EQ(lines.size(), 2u) << c.path;
    }
    EXPECT_EQ(h.app.terminations, 1);
  }
}

TEST(Links, ACompleteRun) {
  Harness h;
  // The first tilde ends the path and starts the title. Both parts lose their outer blanks and the
  // remaining tildes go, so " My ~Mail~ " becomes "My Mail"; the Cmd line keeps the raw spacing.
  h.Start(" -s  C:\\Apps\\vexmail.exe  ~ My ~Mail~ ");
  EXPECT_EQ(h.Lines(kLinkLog),
            (Lines{"03/07-09:05:01 Shortcut: Link: Cmd: C:\\Apps\\dialkeep.exe -s  "
                   "C:\\Apps\\vexmail.exe  ~ My ~Mail~ ",
                   "03/07-09:05:01 Shortcut: Link: File: C:\\Apps\\vexmail.exe, My Mail",
                   "03/07-09:05:01 Shortcut: Link created for: C:\\Apps\\vexmail.exe"}));
  ASSERT_EQ(h.shortcut.specs.size(), 1u);
  const ShortcutSpec& spec = h.shortcut.specs[0];
  EXPECT_EQ(spec.Description, "My Mail");  // given: used even though the table matches
  EXPECT_EQ(spec.FileName, "C:\\Apps\\vexmail.exe");
  EXPECT_EQ(spec.StartInDir, "C:\\Apps\\");
  EXPECT_EQ(spec.LinkName, "My Mail");
  EXPECT_TRUE(spec.Folder == SpecialFolder::Desktop);
  EXPECT_FALSE(h.window.everVisible);
  // showMainForm is an optional, so this also fails if the form never set it.
  EXPECT_EQ(h.app.showMainForm, false);
  EXPECT_EQ(h.system.files.at(kDialLog), "");
}

TEST(Links, WorkingFolder) {
  struct Case {
    const char *path, *folder;
  };
  // The folder keeps its closing delimiter, and a colon counts as one: C:vexmail.exe gives C:,
  // while a bare name gives an empty folder.
  const Case cases[] = {
      {"C:\\Apps\\Sub\\vexmail.exe", "C:\\Apps\\Sub\\"},
      {"C:vexmail.exe", "C:"},
      {"vexmail.exe", ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start(std::string(" -s ") + c.path);
    ASSERT_EQ(h.shortcut.specs.size(), 1u);
    EXPECT_EQ(h.shortcut.specs[0].StartInDir, c.folder) << c.path;
  }
}

TEST(Links, FailuresAreLoggedAsErrors) {
  // A thrown ShortcutError and a plain false must end in the same log line and one termination.
  for (auto result : {FakeShortcut::Result::kThrows, FakeShortcut::Result::kFalse}) {
    Harness h;
    h.shortcut.result = result;
    h.Start(" -s C:\\Apps\\vexmail.exe");
    const Lines lines = h.Lines(kLinkLog);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "03/07-09:05:01 Shortcut: Error creating Link for: C:\\Apps\\vexmail.exe");
    EXPECT_EQ(h.app.terminations, 1);
  }
}

// The "Link: Cmd: " line keeps whatever the "Link: File: " line shows; only the text of
// a dial command's password field is left out.
TEST(Links, TheCommandLineIsLoggedAsThePathIsTaken) {
  struct Case {
    const char *args, *cmd, *file;
  };
  // In the second case no tilde ends the path, so the bars stay part of it and the table still
  // finds a title. After the first bar the fields are E, u and secret; the third is blanked and
  // its bars stay: |E|u||1.
  const Case cases[] = {
      {" -s C:\\a|b\\vexmail.exe", " -s C:\\a|b\\vexmail.exe", "C:\\a|b\\vexmail.exe"},
      {" -s C:\\vexmail.exe  |E|u|secret|1", " -s C:\\vexmail.exe  |E|u||1",
       "C:\\vexmail.exe  |E|u||1"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start(c.args);
    const Lines lines = h.Lines(kLinkLog);
    ASSERT_EQ(lines.size(), 3u) << c.args;
    EXPECT_EQ(lines[0],
              std::string("03/07-09:05:01 Shortcut: Link: Cmd: C:\\Apps\\dialkeep.exe") + c.cmd);
    EXPECT_EQ(lines[1],
              std::string("03/07-09:05:01 Shortcut: Link: File: ") + c.file + ", Norvik Mail");
    // Searches file contents and window messages only; the recorded ShortcutSpec is not part of
    // AllOutput().
    EXPECT_EQ(h.AllOutput().find("secret"), std::string::npos);
  }
}

TEST(Links, AQuotedPathKeepsItsQuotes) {
  Harness h;
  // With no tilde the path runs to the end of the line, so the space inside it does not cut it
  // short.
  h.Start(" -s \"C:\\My Apps\\vexmail.exe\"");
  ASSERT_EQ(h.shortcut.specs.size(), 1u);
  EXPECT_EQ(h.shortcut.specs[0].FileName, "\"C:\\My Apps\\vexmail.exe\"");
}

TEST(Links, TheTitleCannotLeaveTheDesktop) {
  Harness h;
  h.Start(" -s C:\\Apps\\vexmail.exe ~..\\..\\Startup\\x");
  ASSERT_EQ(h.shortcut.specs.size(), 1u);
  EXPECT_EQ(h.shortcut.specs[0].Description, "..\\..\\Startup\\x");
  // The description keeps the title as typed. In the link name the two leading dots and each
  // backslash become underscores while the inner dots stay, which gives ___.._Startup_x.
  EXPECT_EQ(h.shortcut.specs[0].LinkName, "___.._Startup_x");
}

TEST(Links, SameTitleSameLinkName) {
  Harness a;
  Harness b;
  // vexmail.exe has a row in the title table and other.exe has none, yet the given title alone
  // settles the name, whatever the target.
  a.Start(" -s C:\\One\\vexmail.exe ~Mail");
  b.Start(" -s C:\\Two\\other.exe ~Mail");
  ASSERT_EQ(a.shortcut.specs.size(), 1u);
  ASSERT_EQ(b.shortcut.specs.size(), 1u);
  EXPECT_EQ(a.shortcut.specs[0].LinkName, b.shortcut.specs[0].LinkName);
}

}  // namespace
}  // namespace dialkeep::testing
