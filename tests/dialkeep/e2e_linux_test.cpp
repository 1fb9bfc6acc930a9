// The built Linux program, run in temporary work folders against the simulated service,
// with its second shortened so that every run takes a fraction of a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only reached when something is broken

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class DialkeepRun : public ::testing::Test {
 protected:
  void SetUp() override {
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
    Write(config_ / "rasphone.pbk",
          "; test phone book\r\n"
          "[Office]\r\nPhoneNumber=555\r\nDevice=Modem A\r\n"
          "[Busy]\r\nSimOutcome=fail\r\nSimError=676\r\nSimFailState=2\r\n"
          "[Flaky]\r\nSimOutcome=drop\r\nSimDropAfter=2\r\n");
    Write(config_ / "modems", "Modem A\n\nISDN B\n");
  }

  void TearDown() override { fs::remove_all(root_); }

  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") &&
          !entry.starts_with("DIALKEEP_")) {
        env.push_back(entry);
      }
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("DIALKEEP_CONFIG=" + config_.string());
    env.push_back("DIALKEEP_SECOND_MS=20");
    std::vector<std::string> argv = {DIALKEEP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers;
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    const std::string out = (root_ / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, DIALKEEP_PROGRAM, &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    return pid;
  }

  // Waits for the program to end; its exit code, or -1 (after killing it) when it does
  // not end in time or ends by a signal.
  int Finish(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RunToEnd(const std::vector<std::string>& args) { return Finish(Start(args)); }

  bool AwaitFile(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(path)) {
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
    static const std::regex kLine(R"(RAS- \d\d/\d\d-\d\d:\d\d:\d\d  RasDial: (.*))");
    Lines messages;
    std::stringstream lines(log);
    std::string line;
    while (std::getline(lines, line, '\r')) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
      messages.push_back(match[1]);
    }
    return messages;
  }

  Lines Connected() {
    Lines names;
    std::stringstream text(Read(config_ / "connections"));
    for (std::string line; std::getline(text, line);) names.push_back(line);
    return names;
  }

  std::string Program() const { return DIALKEEP_PROGRAM; }

  fs::path root_, work_, config_, home_;
};

const Lines kConnectSteps = {
    "Opening port",          "Port opened",       "Connecting...", "Device connected",
    "All devices connected", "Authenticating...", "Authenticated", "Connected"};

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(DialkeepRun, ListModeWritesBothLists) {
  EXPECT_EQ(RunToEnd({}), 0);
  EXPECT_EQ(Read(work_ / "rasentries.cfg"), "LAN|Office|Busy|Flaky|");
  EXPECT_EQ(Read(work_ / "tapimdms.cfg"), "Modem A|ISDN B|");
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");
  EXPECT_EQ(Read(root_ / "stdout.txt"), "");  // the window never shows

  fs::create_directories(root_ / "out");
  fs::remove(config_ / "rasphone.pbk");
  fs::remove(config_ / "modems");
  EXPECT_EQ(RunToEnd({"-f", (root_ / "out").string() + "/"}), 0);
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
  EXPECT_EQ(RunToEnd({"-s", (root_ / "apps" / "missing").string(), "~A/../../Title"}), 0);

  const std::string log = Read(work_ / "install.log");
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
  EXPECT_NE(link.find("\nName=Norvik Mail\n"), std::string::npos) << link;
  EXPECT_NE(link.find("\nExec=\"" + target.string() + "\"\n"), std::string::npos) << link;
  EXPECT_NE(link.find("\nPath=" + target.parent_path().string() + "/\n"), std::string::npos);
  EXPECT_EQ(
      fs::status(home_ / "Desktop" / "Norvik Mail.desktop").permissions() & fs::perms::owner_exec,
      fs::perms::owner_exec);
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");

  // A title with path separators still names a file on the desktop itself.
  Write(target.parent_path() / "other", "");
  EXPECT_EQ(RunToEnd({"-s", (target.parent_path() / "other").string(), "~../../x"}), 0);
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / ".._.._x.desktop"));
  EXPECT_FALSE(fs::exists(home_ / "x.desktop"));
}

TEST_F(DialkeepRun, DialConnectsAndTheHangupTriggerEndsIt) {
  Write(work_ / "rashangup.trg", "");  // left from an earlier run
  const pid_t pid = Start({" |Office|alice|secret|555"});
  ASSERT_TRUE(AwaitFile(work_ / "rascnctd.trg"));
  EXPECT_EQ(Read(work_ / "rascnctd.trg"), "connected");
  EXPECT_EQ(Connected(), Lines{"Office"});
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
  for (const std::string& m : expected) shown += m + "\n";
  EXPECT_EQ(Read(root_ / "stdout.txt"), shown);
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log").find("secret"), std::string::npos);
  EXPECT_EQ(Read(config_ / "connections").find("secret"), std::string::npos);
}

TEST_F(DialkeepRun, DialErrorsEndTheProgram) {
  EXPECT_EQ(RunToEnd({" |Busy|bob|pw|1"}), 0);
  EXPECT_EQ(DialMessages(),
            (Lines{Program() + "  |Busy|bob||1", "Dialing: Busy @ 1, Login: bob", "Opening port",
                   "Port opened", "Connecting...", "Error: The line is busy (676)"}));
  fs::remove(work_ / "logs" / "vexa01.log");
  Write(work_ / "logs" / "vexa01.log", "");
  EXPECT_EQ(RunToEnd({" |Nowhere|bob|pw|1|True"}), 0);
  EXPECT_EQ(DialMessages(), (Lines{Program() + "  |Nowhere|bob||1|True",
                                   "Dialing: Nowhere @ 1, Login: bob [KeepAlive]",
                                   "Error: The phone book entry does not exist (623)"}));
  EXPECT_FALSE(fs::exists(work_ / "rascnctd.trg"));
}

TEST_F(DialkeepRun, ADroppedLineEndsTheProgram) {
  EXPECT_EQ(RunToEnd({" |Flaky|bob|pw|1|True"}), 0);
  const Lines messages = DialMessages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 2],
            "Logon Complete, Saving: " + (work_ / "rascnctd.trg").string());
  EXPECT_EQ(messages.back(), "Disconnected.");
  EXPECT_TRUE(Connected().empty());
}

TEST_F(DialkeepRun, CtrlCIsStop) {
  const pid_t pid = Start({" |Office|alice|pw|555|True"});
  ASSERT_TRUE(AwaitFile(work_ / "rascnctd.trg"));
  kill(pid, SIGINT);
  EXPECT_EQ(Finish(pid), 0);
  const Lines messages = DialMessages();
  EXPECT_EQ(Lines(messages.end() - 2, messages.end()), (Lines{"Hanging up...", "Disconnected."}));
  EXPECT_TRUE(Connected().empty());  // a hang-up ends the line, keep-alive or not
}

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
    fs::remove(config_ / "connections");
    fs::remove(work_ / "rascnctd.trg");  // the previous run's stays behind
    const pid_t pid = Start({std::string(" |Office|alice|pw|555|") + c.keepAlive});
    ASSERT_TRUE(AwaitFile(work_ / "rascnctd.trg"));
    kill(pid, c.signal);
    EXPECT_EQ(Finish(pid), 0);
    EXPECT_EQ(Connected(), c.connected) << c.keepAlive << " " << c.signal;
    EXPECT_NE(DialMessages().back(), "Disconnected.");
  }
}

}  // namespace
