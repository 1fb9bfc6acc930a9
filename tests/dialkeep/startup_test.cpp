// Start-up: the choice of mode and of the work folder, and the bytes of the log.
#include <gtest/gtest.h>

#include "fakes.h"

namespace dialkeep::testing {
namespace {

enum class Mode { kDial, kList, kLink };
using Lines = std::vector<std::string>;

Mode ModeOf(const Harness& h) {
  if (!h.dialer.calls.empty() || h.system.beeps > 0) return Mode::kDial;
  if (h.system.files.count(kLinkLog) && !h.system.files.at(kLinkLog).empty()) return Mode::kLink;
  return Mode::kList;
}

TEST(ModeChoice, FollowsTheCommandLine) {
  struct Case {
    const char* args;
    Mode mode;
    const char* workDir;
  };
  const Case cases[] = {
      {"", Mode::kList, "C:\\Work\\"},
      {" anything else", Mode::kList, "C:\\Work\\"},
      {"  |Office|alice|pw|555|True", Mode::kDial, "C:\\Work\\"},
      {" -s C:\\Apps\\vexmail.exe |x|y", Mode::kLink, "C:\\Work\\"},
      {" -s", Mode::kList, "C:\\Work\\"},  // no space after -s
      {" -S C:\\Apps\\x.exe", Mode::kList, "C:\\Work\\"},
      {" -f D:\\Out\\", Mode::kList, "D:\\Out\\"},
      {" -f  D:\\Out\\|x ", Mode::kList, "D:\\Out\\|x"},  // " -f " wins over "|"
      {" -f C:\\Data", Mode::kList, "C:\\Data"},
      {" -s C:\\a.exe -f D:\\Out\\", Mode::kLink, "C:\\Work\\"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start(c.args);
    EXPECT_EQ(ModeOf(h), c.mode) << c.args;
    EXPECT_EQ(h.form.WorkDir(), c.workDir) << c.args;
    EXPECT_EQ(h.window.left, 0);
    EXPECT_EQ(h.window.top, 0);
    EXPECT_EQ(h.app.showMainForm, c.mode == Mode::kDial) << c.args;
    EXPECT_EQ(h.window.everVisible, c.mode == Mode::kDial) << c.args;
  }
}

TEST(ModeChoice, AFolderWithoutBackslashIsJoinedDirectly) {
  Harness h;
  h.Start(" -f C:\\Data");
  EXPECT_TRUE(h.system.files.count("C:\\Datarasentries.cfg"));
  EXPECT_TRUE(h.system.files.count("C:\\Datatapimdms.cfg"));
}

TEST(ModeChoice, WorkFolderGetsABackslashEvenAfterOne) {
  Harness h;
  h.system.currentDirectory = "C:\\";
  h.Start("");
  EXPECT_EQ(h.form.WorkDir(), "C:\\\\");
  EXPECT_EQ(h.form.LogFile(), "C:\\\\logs\\vexa01.log");
}

TEST(ModeChoice, ACurrentDirectoryThatCannotBeFoundIsNamedRelatively) {
  for (const char* args : {"", "  |Office|alice|pw|555"}) {
    Harness h;
    h.system.files.clear();
    h.system.currentDirectory = "";
    h.system.files[".\\logs\\vexa01.log"] = "";
    h.Start(args);
    EXPECT_EQ(h.form.WorkDir(), ".\\") << args;
    if (*args) h.form.dialerConnected();
    for (const auto& [path, bytes] : h.system.files) {
      EXPECT_TRUE(path.starts_with(".\\")) << path;
    }
    EXPECT_GE(h.system.files.size(), 2u) << args;  // the log and the lists or the trigger
  }
}

// The mode, the folder and the link's path and title come from the whole command line,
// whatever its bars hold; what is logged leaves out the text of a dial field list's
// password field, from every line that would show it.
TEST(ModeChoice, TheWholeLineDecidesAndTheLogLeavesThePasswordFieldOut) {
  struct Case {
    const char* args;
    Mode mode;
    const char* target;  // link mode: the link's target and title
    const char* title;
    const char* entryList;  // list mode: where the entry list goes
    const char* hidden;     // the password field's text, which no log line may show
    Lines linkLog;          // install.log's messages, without the stamp and "Shortcut: "
  };
  const Case cases[] = {
      // " -s " inside what would be the password field decides the mode.
      {" |Office|alice|pw -s /abs/vexmail",
       Mode::kLink,
       "/abs/vexmail",
       "Norvik Mail",
       "",
       "pw -s /abs/vexmail",
       {"Link: Cmd: C:\\Apps\\dialkeep.exe |Office|alice|", "Link: File: , Norvik Mail",
        "Link created for: "}},
      {"  |Office|alice|s3 -s cr3t|555",
       Mode::kLink,
       "",
       "",
       "",
       "s3 -s cr3t",
       {"Link: Cmd: C:\\Apps\\dialkeep.exe  |Office|alice||555", "Link: File: |555, "}},
      // The folder runs to the end of the line, bars and all.
      {" -f /dir/o |a|b|c/", Mode::kList, "", "", "/dir/o |a|b|c/rasentries.cfg", "c/", {}},
      {"  |Office|alice|a -f b|555", Mode::kList, "", "", "b|555rasentries.cfg", "a -f b", {}},
      // The title runs to the end of the line; the log leaves out its "password" part.
      {" -s /abs/vexmail ~A |B|C|D",
       Mode::kLink,
       "/abs/vexmail",
       "A |B|C|D",
       "",
       "D",
       {"Link: Cmd: C:\\Apps\\dialkeep.exe -s /abs/vexmail ~A |B|C|",
        "Link: File: /abs/vexmail, A |B|C|", "Link created for: /abs/vexmail"}},
      {" -s /abs/vexmail ~Mail  |E|u|s3cr3t|1",
       Mode::kLink,
       "/abs/vexmail",
       "Mail  |E|u|s3cr3t|1",
       "",
       "s3cr3t",
       {"Link: Cmd: C:\\Apps\\dialkeep.exe -s /abs/vexmail ~Mail  |E|u||1",
        "Link: File: /abs/vexmail, Mail  |E|u||1", "Link created for: /abs/vexmail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Harness h;
    h.Start(c.args);
    EXPECT_EQ(ModeOf(h), c.mode);
    if (*c.target) {
      EXPECT_EQ(h.shortcut.specs.size(), 1u);
      for (const ShortcutSpec& spec : h.shortcut.specs) {
        EXPECT_EQ(spec.FileName, c.target);
        EXPECT_EQ(spec.Description, c.title);
      }
    } else {
      EXPECT_TRUE(h.shortcut.specs.empty());
    }
    if (*c.entryList) {
      EXPECT_TRUE(h.system.files.count(c.entryList));
    }
    Lines messages;
    for (const std::string& line : h.Lines(kLinkLog)) {
      messages.push_back(line.substr(std::string("03/07-09:05:01 Shortcut: ").size()));
    }
    EXPECT_EQ(messages, c.linkLog);
    const std::string logs = h.system.files.at(kLinkLog) + h.system.files.at(kDialLog);
    EXPECT_EQ(logs.find(c.hidden), std::string::npos) << logs;
    EXPECT_TRUE(h.window.messages.empty());
  }
}

TEST(WriteLog, DialFormIsExact) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.WriteLog("Connecting...");
  const std::string& log = h.system.files.at(kDialLog);
  const std::string last = "RAS- 03/07-09:05:01  RasDial: Connecting...\r";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  EXPECT_EQ(h.window.messages.back(), "Connecting...");
}

TEST(WriteLog, LinkFormIsExact) {
  Harness h;
  h.Start(" -s C:\\Apps\\nothing.exe");
  EXPECT_EQ(h.system.files.at(kLinkLog),
            "03/07-09:05:01 Shortcut: Link: Cmd: C:\\Apps\\dialkeep.exe -s C:\\Apps\\nothing.exe\r"
            "03/07-09:05:01 Shortcut: Link: File: C:\\Apps\\nothing.exe, \r");
  EXPECT_TRUE(h.window.messages.empty());
}

// Text from the command line cannot end a log line early or forge one.
TEST(WriteLog, ControlCharactersBecomeQuestionMarks) {
  Harness h;
  h.Start("  |Busy|u\rRAS- 01/01-00:00:00  RasDial: Connected\n|pw|1\x7f\t");
  EXPECT_EQ(h.DialMessages(),
            (std::vector<std::string>{
                "C:\\Apps\\dialkeep.exe  |Busy|u?RAS- 01/01-00:00:00  RasDial: Connected?||1??",
                "Dialing: Busy @ 1??, Login: u?RAS- 01/01-00:00:00  RasDial: Connected?"}));

  Harness link;
  link.Start(" -s C:\\Apps\\x.exe ~A\rB");
  const std::vector<std::string> lines = link.Lines(kLinkLog);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "03/07-09:05:01 Shortcut: Link: File: C:\\Apps\\x.exe, A?B");
}

TEST(WriteLog, FormFollowsTheLogPathFolderIncluded) {
  Harness h;
  h.system.currentDirectory = "C:\\install.logs";
  const std::string log = "C:\\install.logs\\logs\\vexa01.log";
  h.system.files[log] = "";
  h.Start("  |Office|alice|pw|555");
  EXPECT_EQ(h.system.files.at(log).substr(0, 25), "03/07-09:05:01 Shortcut: ");
}

TEST(WriteLog, WithoutALogFileNothingIsWrittenOrCreated) {
  Harness h;
  h.system.files.clear();
  h.Start("  |Office|alice|pw|555");
  h.form.dialerConnected();
  EXPECT_EQ(h.system.files.size(), 1u);  // the connected trigger only
  EXPECT_TRUE(h.system.files.count("C:\\Work\\rascnctd.trg"));
  EXPECT_FALSE(h.window.messages.empty());  // the label still shows every message
}

TEST(WriteLog, AnUnwritableLogIsSkippedSilently) {
  Harness h;
  h.system.unwritable.insert(kDialLog);
  h.Start("  |Office|alice|pw|555");
  EXPECT_EQ(h.system.files.at(kDialLog), "");
  EXPECT_EQ(h.dialer.calls.size(), 1u);
}

}  // namespace
}  // namespace dialkeep::testing
