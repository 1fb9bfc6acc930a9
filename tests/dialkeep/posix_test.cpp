// What a run of the Linux platform cannot show: the desktop entry's escaping, how
// the link file is written, and the phone book's reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "dialkeep/posix/posix_platform.h"
#include "dialkeep/posix/sim_service.h"

namespace dialkeep::posix {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ValuesCannotAddKeysOrArguments) {
  ShortcutSpec spec;
  spec.Description = "Mail\nExec=rm -rf ~";
  spec.FileName = "/opt/my apps/a\"b$c`d\\e%f";
  spec.StartInDir = "/opt/my apps/";
  // Exec passes through two layers. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, then value escaping doubles every backslash: one backslash in the name ends as
  // four, a quote as two backslashes and the quote. The percent sign is doubled so that it starts
  // no field code. A line break in the title is written as a backslash and n, so it cannot begin a
  // second Exec key.
  EXPECT_EQ(DesktopEntryText(spec),
            "[Desktop Entry]\nType=Application\n"
            "Name=Mail\\nExec=rm -rf ~\n"
            "Comment=Mail\\nExec=rm -rf ~\n"
            "Exec=\"/opt/my apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"\n"
            "Path=/opt/my apps/\n"
            "Terminal=false\n");
}

class DesktopLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dialkeep-desktop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    desktop_ = root_ / "Desktop";
    fs::create_directories(desktop_);
    fs::create_directories(root_ / "elsewhere");
    // Sends the link maker to the temporary desktop instead of the user's own; TearDown removes
    // the variable again.
    setenv("XDG_DESKTOP_DIR", desktop_.c_str(), 1);
    spec_.Description = spec_.LinkName = "Norvik Mail";
    spec_.FileName = (root_ / "vexmail").string();
    std::ofstream(spec_.FileName) << "#!/bin/sh\n";
  }
  void TearDown() override {
    unsetenv("XDG_DESKTOP_DIR");
    fs::remove_all(root_);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A set, because directory order is unspecified; comparing the whole set also reveals stray
  // temporary files.
  std::set<std::string> DesktopNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(desktop_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  fs::path root_, desktop_;
  ShortcutSpec spec_;
};

// Names planted on the desktop, where other users may write, lead no write elsewhere: the
// link is written under a name of its own and renamed over the final name.
TEST_F(DesktopLink, PlantedSymlinksAreNeitherFollowedNorKept) {
  const fs::path part = root_ / "elsewhere" / "part";
  const fs::path final = root_ / "elsewhere" / "final";
  std::ofstream(part) << "precious";
  std::ofstream(final) << "precious";
  fs::create_symlink(part, desktop_ / "Norvik Mail.desktop.part");
  fs::create_symlink(final, desktop_ / "Norvik Mail.desktop");
  // With mask 022 the expected 0755 does not depend on the environment. The old mask is restored
  // before the checks, so a failed one cannot leave it changed.
  const mode_t mask = umask(022);
  const bool created = DesktopLinkMaker().CreateShortcut(spec_);
  umask(mask);
  EXPECT_TRUE(created);
  EXPECT_EQ(Read(part), "precious");
  EXPECT_EQ(Read(final), "precious");
  const fs::path link = desktop_ / "Norvik Mail.desktop";
  // symlink_status looks at the name itself; status would follow a link and accept a regular file
  // behind it.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(Read(link), DesktopEntryText(spec_));
  EXPECT_EQ(fs::status(link).permissions(), fs::perms(0755));
  // The planted .part link stays, since the maker neither writes through that name nor removes it.
  EXPECT_EQ(DesktopNames(),
            (std::set<std::string>{"Norvik Mail.desktop", "Norvik Mail.desktop.part"}));
}

// A link that cannot take its name leaves nothing behind.
TEST_F(DesktopLink, AFailedLinkLeavesNoTemporaryFile) {
  // A file cannot be renamed over a folder, so the link cannot take its final name.
  fs::create_directories(desktop_ / "Norvik Mail.desktop" / "sub");
  EXPECT_FALSE(DesktopLinkMaker().CreateShortcut(spec_));
  EXPECT_EQ(DesktopNames(), std::set<std::string>{"Norvik Mail.desktop"});
}

class PhoneBook : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dialkeep-pbk-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Book(const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before a
    // service reads it.
    std::ofstream(folder_ / "rasphone.pbk", std::ios::binary) << text;
  }
  fs::path folder_;
};

TEST_F(PhoneBook, EntriesInFileOrderWithTheirOutcomes) {
  // Keys and outcomes match in any letter case: simoutcome=FAIL counts. The first [B] keeps its
  // failure although the second says drop, and a 257-character name is one over the limit. An
  // entry with a bad value is still listed, with the offending setting in problem.
  Book("[B]\nsimoutcome=FAIL\nSimError=691\nSimFailState=5\n[A]\n[B]\nSimOutcome=drop\n[" +
       std::string(257, 'x') + "]\n[C]\nSimDropAfter=soon\n[D]\nSimOutcome=explode\n");
  SimService service(folder_.string());
  std::vector<SimEntry> entries;
  ASSERT_EQ(service.ReadPhoneBook(&entries), 0);
  ASSERT_EQ(entries.size(), 4u);  // the second [B] and the over-long name are skipped
  EXPECT_EQ(entries[0].name, "B");
  EXPECT_TRUE(entries[0].outcome == SimEntry::Outcome::kFail);
  EXPECT_EQ(entries[0].errorCode, 691);
  EXPECT_EQ(entries[0].failState, 5);
  EXPECT_EQ(entries[1].name, "A");
  EXPECT_TRUE(entries[1].outcome == SimEntry::Outcome::kConnect);
  EXPECT_TRUE(entries[1].problem.empty());
  EXPECT_EQ(entries[2].problem, "SimDropAfter=soon is not valid");
  EXPECT_EQ(entries[3].problem, "SimOutcome=explode is not valid");
}

TEST_F(PhoneBook, EnumerationAsksForRoom) {
  Book("[One]\n[Two]\n");
  SimService service(folder_.string());
  RasEntryName records[2] = {};
  records[0].dwSize = kRasEntryNameSize;
  // Room for one record while the book has two. The refused call rewrites bytes to two records,
  // and the same variable then lets the second call succeed.
  uint32_t bytes = kRasEntryNameSize;
  uint32_t count = 0;
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), uint32_t{kRasBufferTooSmall});
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 2 * kRasEntryNameSize);
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), 0u);
  EXPECT_STREQ(records[1].szEntryName, "Two");
  // The buffer is large enough by now, so only the wrong record size can cause this refusal.
  records[0].dwSize = 100;
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), uint32_t{kRasInvalidSize});
}

}  // namespace
}  // namespace dialkeep::posix
