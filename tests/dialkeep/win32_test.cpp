// dialkeep.exe itself, started from a test under Wine (or Windows) in temporary work
// folders: list mode and link mode need no display; the dial test needs one and runs
// only when DIALKEEP_X_TESTS is set (the test target under a virtual X server).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Program() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return (fs::path(path).parent_path() / "dialkeep.exe").string();
}

std::string Desktop() {
  char folder[MAX_PATH] = {};
  SHGetSpecialFolderPathA(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE);
  return folder;
}

// A folder's identity: its volume and file index, or nothing when it cannot be opened.
std::optional<std::pair<DWORD, uint64_t>> FolderId(const std::string& path) {
  HANDLE folder =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool ok = GetFileInformationByHandle(folder, &info);
  CloseHandle(folder);
  if (!ok) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// Whether the desktop is the user's home folder or its Desktop, as in a fresh Wine
// prefix (Wine names the home folder in WINEHOMEDIR); false elsewhere.
bool DesktopIsInHome() {
  char home[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("WINEHOMEDIR", home, sizeof home);
  if (length == 0 || length >= sizeof home) return false;
  std::string folder = home;
  if (folder.starts_with("\\??\\")) folder.erase(0, 4);
  const auto desktop = FolderId(Desktop());
  return desktop && (desktop == FolderId(folder) || desktop == FolderId(folder + "\\Desktop"));
}

class DialkeepExe : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    work_ = fs::path(temp) / ("dialkeep-test-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "logs");
    Write(work_ / "logs" / "vexa01.log", "");
  }
  void TearDown() override { fs::remove_all(work_); }

  // Runs the program with args in the work folder; its exit code, -1 when it hangs.
  int Run(const std::string& args) {
    std::string line = "\"" + Program() + "\"" + args;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const std::string folder = work_.string();
    if (!CreateProcessA(Program().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
      ADD_FAILURE() << "cannot start " << Program();
      return -1;
    }
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      ADD_FAILURE() << "the program did not end";
      code = static_cast<DWORD>(-1);
    } else {
      GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
  }

  // The log without its stamps; checks that every line has its stamp.
  static std::string Unstamped(const std::string& log, const std::regex& stamp) {
    size_t lines = 0;
    for (char ch : log) lines += ch == '\r';
    std::smatch match;
    size_t stamps = 0;
    for (auto it = log.cbegin(); std::regex_search(it, log.cend(), match, stamp);
         it = match.suffix().first) {
      ++stamps;
    }
    EXPECT_EQ(stamps, lines) << log;
    return std::regex_replace(log, stamp, "");
  }

  fs::path work_;
};

TEST_F(DialkeepExe, ListModeWritesBothLists) {
  EXPECT_EQ(Run(""), 0);
  const std::string entries = Read(work_ / "rasentries.cfg");
  EXPECT_EQ(entries.substr(0, 4), "LAN|");
  EXPECT_EQ(entries.back(), '|');
  EXPECT_TRUE(fs::exists(work_ / "tapimdms.cfg"));
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");

  fs::create_directories(work_ / "out");
  EXPECT_EQ(Run(" -f " + (work_ / "out").string() + "\\"), 0);
  EXPECT_EQ(Read(work_ / "out" / "rasentries.cfg"), entries);
  EXPECT_TRUE(fs::exists(work_ / "out" / "tapimdms.cfg"));
}

TEST_F(DialkeepExe, LinkModeMakesTheLinkAndLogsThreeLines) {
  // The test's links must stay inside the build, not reach the user's home folder.
  ASSERT_FALSE(DesktopIsInHome()) << "the Wine prefix's Desktop is the home folder";
  Write(work_ / "install.log", "");
  const fs::path target = work_ / "vexmail.exe";
  Write(target, "MZ");
  const fs::path link = fs::path(Desktop()) / "Norvik Mail.lnk";
  fs::remove(link);
  EXPECT_EQ(Run(" -s " + target.string()), 0);
  EXPECT_TRUE(fs::exists(link)) << link;
  fs::remove(link);
  EXPECT_EQ(Run(" -s " + (work_ / "missing.exe").string() + " ~Missing"), 0);
  EXPECT_FALSE(fs::exists(fs::path(Desktop()) / "Missing.lnk"));

  static const std::regex kStamp(R"(\d\d/\d\d-\d\d:\d\d:\d\d Shortcut: )");
  const std::string missing = (work_ / "missing.exe").string();
  EXPECT_EQ(Unstamped(Read(work_ / "install.log"), kStamp),
            "Link: Cmd: \"" + Program() + "\" -s " + target.string() + "\r" +
                "Link: File: " + target.string() + ", Norvik Mail\r" +
                "Link created for: " + target.string() + "\r" + "Link: Cmd: \"" + Program() +
                "\" -s " + missing + " ~Missing\r" + "Link: File: " + missing + ", Missing\r" +
                "Error creating Link for: " + missing + "\r");
  EXPECT_EQ(Read(work_ / "logs" / "vexa01.log"), "");
}

// Wine's RAS starts no dial: the failure is reported as an error and the program ends.
TEST_F(DialkeepExe, DialModeUnderX) {
  char flag[8];
  char display[64];
  if (GetEnvironmentVariableA("DIALKEEP_X_TESTS", flag, sizeof flag) == 0 ||
      GetEnvironmentVariableA("DISPLAY", display, sizeof display) == 0) {
    GTEST_SKIP() << "needs a display; run by the dial test target under an X server";
  }
  EXPECT_EQ(Run(" \" |Office|alice|secret|555|True\""), 0);
  static const std::regex kStamp(R"(RAS- \d\d/\d\d-\d\d:\d\d:\d\d  RasDial: )");
  const std::string log = Unstamped(Read(work_ / "logs" / "vexa01.log"), kStamp);
  const std::string start = "\"" + Program() + "\" \" |Office|alice||555|True\"\r" +
                            "Dialing: Office @ 555, Login: alice [KeepAlive]\r";
  EXPECT_EQ(log.substr(0, start.size()), start) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\rError: [^\r]+ \(\d+\)\r$)"))) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

}  // namespace
