// Parts of the Linux platform that a run cannot show: the desktop entry's escaping and
// the phone book's reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(DesktopEntryText(spec),
            "[Desktop Entry]\nType=Application\n"
            "Name=Mail\\nExec=rm -rf ~\n"
            "Comment=Mail\\nExec=rm -rf ~\n"
            "Exec=\"/opt/my apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"\n"
            "Path=/opt/my apps/\n"
            "Terminal=false\n");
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
    std::ofstream(folder_ / "rasphone.pbk", std::ios::binary) << text;
  }
  fs::path folder_;
};

TEST_F(PhoneBook, EntriesInFileOrderWithTheirOutcomes) {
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
  uint32_t bytes = kRasEntryNameSize;
  uint32_t count = 0;
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), uint32_t{kRasBufferTooSmall});
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 2 * kRasEntryNameSize);
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), 0u);
  EXPECT_STREQ(records[1].szEntryName, "Two");
  records[0].dwSize = 100;
  EXPECT_EQ(service.EnumEntries(records, &bytes, &count), uint32_t{kRasInvalidSize});
}

}  // namespace
}  // namespace dialkeep::posix
