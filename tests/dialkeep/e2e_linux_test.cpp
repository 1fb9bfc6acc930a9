// The built Linux program, run in temporary work folders against the simulated service,
// with its second shortened so that every run takes a fraction of a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only reached when something is broken

// A file that is missing or cannot be opened reads as empty text without a failure, so tests that
// care about the difference also ask whether the file exists. Binary mode keeps CR and LF as
// written.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so a program
// started afterwards sees the whole text.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own root folder with work, config and home below it, and the program's output
// files beside them. Several runs within one test share all of this, so a test must clear whatever
// an earlier run left that it does not want to see.
class DialkeepRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string has to be writable and holds the
    // real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "dialkeep-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    config_ = root_ / "config";
    home_ = root_ / "home";
    fs::create_directories(work_ / "logs");
    fs::create_directories(config_);
    fs::create_directories(home_ / "Desktop");
    Write(work_ / "logs" / "vexa01.log", "");
    // The entries choose the simulated outcome: Office has no Sim keys and connects, Busy fails
    // with 676 on reaching state 2, "Connecting...", and Flaky connects and then drops.
    Write(config_ / "rasphone.pbk",
          "; test phone book\r\n"
          "[Office]\r\nPhoneNumber=555\r\nDevice=Modem A\r\n"
          "[Busy]\r\nSimOutcome=fail\r\nSimError=676\r\nSimFailState=2\r\n"
          "[Flaky]\r\nSimOutcome=drop\r\nSimDropAfter=2\r\n");
    // The blank line has to be skipped when the modems are listed.
    Write(config_ / "modems", "Modem A\n\nISDN B\n");
  }

  void TearDown() override { fs::remove_all(root_); }

  // Starts the program with args in folder; with removeFolder the folder is deleted
  // after the program has made it its current folder and before it starts.
  pid_t Start(const std::vector<std::string>& args, const fs::path& folder, bool removeFolder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // The user's own home, XDG folders and program settings must not reach the program, or it
      // could read a real phone book or write to a real desktop. The test's values are added after
      // this filter, so no name appears twice.
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") &&
          !entry.starts_with("DIALKEEP_")) {
        env.push_back(entry);
      }
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("DIALKEEP_CONFIG=" + config_.string());
    // One second of the program lasts 20 ms, fifty times less than normal.
    env.push_back("DIALKEEP_SECOND_MS=20");
    std::vector<std::string> argv = {DIALKEEP_PROGRAM};
    if (removeFolder) {
      // The shell takes the folder as $1, enters it, removes it and shifts it away, so "$@" is the
      // program and its arguments. With exec the program replaces the shell under the same process
      // id, so signals and waitpid reach the program itself.
      argv = {"/bin/sh",
              "-c",
              "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"",
              "sh",
              folder.string(),
              DIALKEEP_PROGRAM};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers refer to the strings' own storage, so argv and env must not change from here
    // until the spawn. Both arrays need a null pointer at the end.
    std::vector<char*> argvPointers;
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child only, leaving the test's own current folder alone.
    if (!removeFolder) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const std::string out = (root_ / "stdout.txt").string();
    const std::string err = (root_ / "stderr.txt").string();
    // Appending lets the output of several runs in one test add up, and the test of the deleted
    // folder counts on that.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    return pid;
  }
  pid_t Start(const std::vector<std::string>& args) { return Start(args, work_, false); }

  // Waits for the program to end; its exit code, or -1 (after killing it) when it does
  // not end in time or ends by a signal.
  int Finish(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the program still runs, so the loop can watch the
    // deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // Collects the killed process, so that no zombie stays behind.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    // An end by signal gives -1, so a test that sends a signal and expects 0 also shows that the
    // program caught it and ended in order.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RunToEnd(const std::vector<std::string>& args) { return Finish(Start(args)); }

  // Waits for the connected trigger with its whole text: the program creates the
  // file, then writes it, and a look in between would see it empty.
  bool AwaitConnected() {
    const fs::path path = work_ / "rascnctd.trg";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(path) || Read(path) != "connected") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The dial log's messages; every line must have the dial form and end with CR alone.
  Lines DialMessages() {
    const std::string log = Read(work_ / "logs" / "vexa01.log");
    EXPECT_EQ(log.find('\n'), std::string::npos);
    EXPECT_TRUE(log.empty() || log.back() == '\r');
    // The stamp is checked for its shape only, not its time. The group catches the message after
    // the fixed prefix.
    static const std::regex kLine(R"(RAS- \d\d/\d\d-\d\d:\d\d:\d\d  RasDial: (.*))");
    Lines messages;
    std::stringstream lines(log);
    std::string line;
    while (std::getline(lines, line, '\r')) {
      std::smatch match;
      // A line of the wrong form fails the test but still adds an empty message, so the positions
      // of the others do not shift.
      EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
      messages.push_back(match[1]);
    }
    return messages;
  }

  // The names of the lines the simulated service holds open, one to a line in its file; the list
  // is empty when there is no such file.
  Lines Connected() {
    Lines names;
    std::stringstream text(Read(config_ / "connections"));
    for (std::string line; std::getline(text, line);) names.push_back(line);
    return names;
  }

  std::string Program() const { return DIALKEEP_PROGRAM; }

  fs::path root_, work_, config_, home_;
};

// The messages of a dial that succeeds, in order. A dial of Busy gets through the first three.
const Lines kConnectSteps = {
    "Opening port",          "Port opened",       "Connecting...", "Device connected",
    "All devices connected", "Authenticating...", "Authenticated", "Connected"};

// Takes its first list by value, so the caller's list stays unchanged and calls can be nested.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(DialkeepRun, ListModeWritesBothLists) {
  EXPECT_EQ(RunToEnd({}), 0);
  // LAN comes first although the phone book does not name it, then the entries in file order, each
  // followed by a bar.
  EXPECT_EQ(Read(work_ / "rasentries.cfg"), "LAN|Office|Busy|Flaky|");
  EXPECT_EQ(Read(work_ / "tapimdms.cfg"), "Modem A|ISDN B|");
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");
  EXPECT_EQ(Read(root_ / "stdout.txt"), "");  // the window never shows

  fs::create_directories(root_ / "out");
  fs::remove(config_ / "rasphone.pbk");
  fs::remove(config_ / "modems");
  EXPECT_EQ(RunToEnd({"-f", (root_ / "out").string() + "/"}), 0);
  // Without a phone book LAN remains, and without modems the file is still created, but empty.
  EXPECT_EQ(Read(root_ / "out" / "rasentries.cfg"), "LAN|");
  EXPECT_TRUE(fs::exists(root_ / "out" / "tapimdms.cfg"));
  EXPECT_EQ(fs::file_size(root_ / "out" / "tapimdms.cfg"), 0u);
}

TEST_F(DialkeepRun, LinkModeWritesADesktopFileAndThreeLines) {
  Write(work_ / "install.log", "");
  const fs::path target = root_ / "apps" / "vexmail";
  fs::create_directories(target.parent_path());
  Write(target, "#!/bin/sh\n");
  EXPECT_EQ(RunToEnd({"-s", target.string()}), 0);
  // The target does not exist, yet the exit code is 0: the failure shows only in the log. The
  // tilde marks the title and is not part of it.
  EXPECT_EQ(RunToEnd({"-s", (root_ / "apps" / "missing").string(), "~A/../../Title"}), 0);

  const std::string log = Read(work_ / "install.log");
  // With the time stamps removed from every line, the rest can be compared exactly.
  static const std::regex kStamp(R"(\d\d/\d\d-\d\d:\d\d:\d\d Shortcut: )");
  const std::string lines = std::regex_replace(log, kStamp, "");
  EXPECT_EQ(lines, "Link: Cmd: " + Program() + " -s " + target.string() + "\r" +
                       "Link: File: " + target.string() + ", Norvik Mail\r" +
                       "Link created for: " + target.string() + "\r" + "Link: Cmd: " + Program() +
                       " -s " + (root_ / "apps" / "missing").string() + " ~A/../../Title\r" +
                       "Link: File: " + (root_ / "apps" / "missing").string() +
                       ", A/../../Title\r" +
                       "Error creating Link for: " + (root_ / "apps" / "missing").string() + "\r");
  const std::string link = Read(home_ / "Desktop" / "Norvik Mail.desktop");
  // The newline before each key makes sure that it starts a line and is not the tail of another
  // key.
  EXPECT_NE(link.find("\nName=Norvik Mail\n"), std::string::npos) << link;
  EXPECT_NE(link.find("\nExec=\"" + target.string() + "\"\n"), std::string::npos) << link;
  EXPECT_NE(link.find("\nPath=" + target.parent_path().string() + "/\n"), std::string::npos);
  // The mask singles out the owner's execute bit, which the link file must have; the other bits
  // are left open.
  EXPECT_EQ(
      fs::status(home_ / "Desktop" / "Norvik Mail.desktop").permissions() & fs::perms::owner_exec,
      fs::perms::owner_exec);
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");

  // A title with path separators still names a file on the desktop itself.
  Write(target.parent_path() / "other", "");
  EXPECT_EQ(RunToEnd({"-s", (target.parent_path() / "other").string(), "~../../x"}), 0);
  // For ../../x the two leading dots and both slashes become underscores, while the inner dots
  // stay: two underscores, one, two dots, one, then x.
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "___.._x.desktop"));
  EXPECT_FALSE(fs::exists(home_ / "x.desktop"));
}

// A relative target names the file that was checked: the one in the current folder.
TEST_F(DialkeepRun, ARelativeTargetIsLinkedByItsFullPath) {
  fs::create_directories(work_ / "sub");
  Write(work_ / "vexview", "");
  Write(work_ / "sub" / "vexfax", "");
  EXPECT_EQ(RunToEnd({"-s", "vexview"}), 0);
  EXPECT_EQ(RunToEnd({"-s", "sub/vexfax"}), 0);
  const std::string viewer = Read(home_ / "Desktop" / "Norvik Viewer.desktop");
  EXPECT_NE(viewer.find("\nExec=\"" + (work_ / "vexview").string() + "\"\n"), std::string::npos)
      << viewer;
  // A bare file name has no folder part, so the link gets no Path line, while sub/vexfax below
  // gets its full folder.
  EXPECT_EQ(viewer.find("\nPath="), std::string::npos) << viewer;
  const std::string fax = Read(home_ / "Desktop" / "Norvik Fax.desktop");
  EXPECT_NE(fax.find("\nExec=\"" + (work_ / "sub" / "vexfax").string() + "\"\n"), std::string::npos)
      << fax;
  EXPECT_NE(fax.find("\nPath=" + (work_ / "sub").string() + "/\n"), std::string::npos) << fax;
}

TEST_F(DialkeepRun, DialConnectsAndTheHangupTriggerEndsIt) {
  // If the start did not delete this trigger, the program would hang up by itself and the wait
  // below could fail.
  Write(work_ / "rashangup.trg", "");  // left from an earlier run
  const pid_t pid = Start({" |Office|alice|secret|555"});
  ASSERT_TRUE(AwaitConnected());
  EXPECT_EQ(Read(work_ / "rascnctd.trg"), "connected");
  EXPECT_EQ(Connected(), Lines{"Office"});
  // Written only once the connection stands, so this one is found by the running timer and not by
  // the clean-up at the start.
  Write(work_ / "rashangup.trg", "");
  EXPECT_EQ(Finish(pid), 0);
  EXPECT_FALSE(fs::exists(work_ / "rashangup.trg"));
  EXPECT_TRUE(fs::exists(work_ / "rascnctd.trg"));
  EXPECT_TRUE(Connected().empty());
  const std::string trigger = (work_ / "rascnctd.trg").string();
  const Lines expected =
      Join(Join({Program() + "  |Office|alice||555", "Dialing: Office @ 555, Login: alice"},
                kConnectSteps),
           {"Logon Complete, Saving: " + trigger, "Hanging up...", "Disconnected."});
  EXPECT_EQ(DialMessages(), expected);
  // The status line showed the same messages; the password went nowhere.
  std::string shown;
  // The log ends its messages with CR, the standard output with a newline.
  for (const std::string& m : expected) shown += m + "\n";
  EXPECT_EQ(Read(root_ / "stdout.txt"), shown);
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log").find("secret"), std::string::npos);
  EXPECT_EQ(Read(config_ / "connections").find("secret"), std::string::npos);
}

TEST_F(DialkeepRun, DialErrorsEndTheProgram) {
  // A failed dial still exits with 0; the error is told by the messages alone.
  EXPECT_EQ(RunToEnd({" |Busy|bob|pw|1"}), 0);
  EXPECT_EQ(DialMessages(),
            (Lines{Program() + "  |Busy|bob||1", "Dialing: Busy @ 1, Login: bob", "Opening port",
                   "Port opened", "Connecting...", "Error: The line is busy (676)"}));
  fs::remove(work_ / "logs" / "vexa01.log");
  // An empty log lets the next check see the second run only.
  Write(work_ / "logs" / "vexa01.log", "");
  EXPECT_EQ(RunToEnd({" |Nowhere|bob|pw|1|True"}), 0);
  // An unknown entry fails before any port is opened, so no status message stands between the
  // dialing line and the error.
  EXPECT_EQ(DialMessages(), (Lines{Program() + "  |Nowhere|bob||1|True",
                                   "Dialing: Nowhere @ 1, Login: bob [KeepAlive]",
                                   "Error: The phone book entry does not exist (623)"}));
  EXPECT_FALSE(fs::exists(work_ / "rascnctd.trg"));
}

// A current folder deleted under the program is reported, and its files go nowhere:
// not to the root, which the work folder would otherwise become.
TEST_F(DialkeepRun, ADeletedCurrentFolderIsReportedAndNothingIsWrittenElsewhere) {
  const char* const kRootFiles[] = {"/rasentries.cfg", "/tapimdms.cfg", "/rascnctd.trg"};
  bool rootHadFiles = false;
  // Files already in the root are not the program's doing, so the check at the end is made only if
  // none was there before.
  for (const char* file : kRootFiles) rootHadFiles = rootHadFiles || fs::exists(file);
  const fs::path gone = root_ / "gone";
  fs::create_directories(gone);
  EXPECT_EQ(Finish(Start({}, gone, true)), 0);
  // The first run's shell removed the folder, and the second needs one to enter and remove again.
  fs::create_directories(gone);
  const pid_t pid = Start({" |Office|alice|pw|555"}, gone, true);
  const std::string connected = "Logon Complete, Saving: ./rascnctd.trg\n";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // AwaitConnected would not do here, since no trigger file gets written; the message on the
  // standard output is the sign instead. Running out of time is not reported here but by the
  // search after the program's end.
  while (Read(root_ / "stdout.txt").find("Logon Complete") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  kill(pid, SIGINT);
  EXPECT_EQ(Finish(pid), 0);
  EXPECT_NE(Read(root_ / "stdout.txt").find(connected), std::string::npos)
      << Read(root_ / "stdout.txt");
  // One line for each of the two runs, as both append to the same file.
  EXPECT_EQ(Read(root_ / "stderr.txt"),
            "dialkeep: cannot find the current folder: No such file or directory\n"
            "dialkeep: cannot find the current folder: No such file or directory\n");
  EXPECT_FALSE(fs::exists(gone));
  if (!rootHadFiles) {
    for (const char* file : kRootFiles) EXPECT_FALSE(fs::exists(file)) << file;
  }
}

// A log that is not a regular file is neither waited for nor written.
TEST_F(DialkeepRun, ALogThatIsAFifoIsSkipped) {
  fs::remove(work_ / "logs" / "vexa01.log");
  // Opening a FIFO for writing normally blocks until a reader comes, and there is none. A program
  // that tried it would hang and fail in Finish.
  ASSERT_EQ(mkfifo((work_ / "logs" / "vexa01.log").c_str(), 0600), 0);
  EXPECT_EQ(RunToEnd({" |Busy|u|p|1"}), 0);
  EXPECT_TRUE(fs::is_fifo(work_ / "logs" / "vexa01.log"));
  EXPECT_NE(Read(root_ / "stdout.txt").find("Error: The line is busy (676)\n"), std::string::npos);
}

// Other users read a process's arguments: once read, the password's text is gone from
// them, also when it runs over several arguments.
TEST_F(DialkeepRun, ThePasswordLeavesTheProcessArguments) {
  // The password is split over two arguments, which the program joins with a space: pa55 w0rd.
  const pid_t pid = Start({" |Office|alice|pa55", "w0rd|555|True"});
  ASSERT_TRUE(AwaitConnected());
  // The arguments lie in this file one after another, each ended by a zero byte. It has to be read
  // before the signal, because the entry goes away with the process.
  std::string arguments = Read("/proc/" + std::to_string(pid) + "/cmdline");
  kill(pid, SIGINT);
  EXPECT_EQ(Finish(pid), 0);
  // Drops the last terminator and the zero bytes filling the second argument, so that only the
  // text before them is compared.
  arguments.erase(arguments.find_last_not_of('\0') + 1);
  // "pa55" became zero bytes before the first argument's terminator; the second
  // argument's rest moved up, zero bytes filling its end.
  const std::string zero(1, '\0');
  // The five zero bytes are the four of pa55 and the terminator of that argument. They need a
  // counted string, as a literal would end at its first zero byte.
  EXPECT_EQ(arguments, Program() + zero + " |Office|alice|" + std::string(5, '\0') + "|555|True");
}

TEST_F(DialkeepRun, ADroppedLineEndsTheProgram) {
  EXPECT_EQ(RunToEnd({" |Flaky|bob|pw|1|True"}), 0);
  const Lines messages = DialMessages();
  // An assertion, because the last messages are indexed from the end.
  ASSERT_GE(messages.size(), 3u);
  // The trigger was written before the drop, and keep-alive does not hold the program open once
  // the line is lost.
  EXPECT_EQ(messages[messages.size() - 2],
            "Logon Complete, Saving: " + (work_ / "rascnctd.trg").string());
  EXPECT_EQ(messages.back(), "Disconnected.");
  EXPECT_TRUE(Connected().empty());
}

TEST_F(DialkeepRun, CtrlCIsStop) {
  const pid_t pid = Start({" |Office|alice|pw|555|True"});
  ASSERT_TRUE(AwaitConnected());
  kill(pid, SIGINT);
  EXPECT_EQ(Finish(pid), 0);
  const Lines messages = DialMessages();
  EXPECT_EQ(Lines(messages.end() - 2, messages.end()), (Lines{"Hanging up...", "Disconnected."}));
  EXPECT_TRUE(Connected().empty());  // a hang-up ends the line, keep-alive or not
}

// SIGTERM and SIGHUP close the program without the hang-up that Ctrl+C asks for, so the keep-alive
// field decides about the line. Only the exact text True keeps it up; true counts as off.
TEST_F(DialkeepRun, ClosingLeavesTheLineUpOnlyWithKeepAlive) {
  struct Case {
    const char* keepAlive;
    int signal;
    Lines connected;
  };
  const Case cases[] = {{"True", SIGTERM, {"Office"}},
                        {"", SIGTERM, {}},
                        {"True", SIGHUP, {"Office"}},
                        {"true", SIGHUP, {}}};
  for (const Case& c : cases) {
    // A line kept up stays listed after its program has ended and would otherwise show up in the
    // next case.
    fs::remove(config_ / "connections");
    fs::remove(work_ / "rascnctd.trg");  // the previous run's stays behind
    const pid_t pid = Start({std::string(" |Office|alice|pw|555|") + c.keepAlive});
    ASSERT_TRUE(AwaitConnected());
    kill(pid, c.signal);
    EXPECT_EQ(Finish(pid), 0);
    EXPECT_EQ(Connected(), c.connected) << c.keepAlive << " " << c.signal;
    // Even where closing takes the line down, the program ends without logging the disconnect.
    EXPECT_NE(DialMessages().back(), "Disconnected.");
  }
}

}  // namespace
