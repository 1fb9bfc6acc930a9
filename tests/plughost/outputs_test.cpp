// OutputSet: several outputs appear all together or not at all, and a commit
// that fails part way leaves every target as it was before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "plughost/file_platform.h"
#include "plughost/files.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

// A file system without hard links (FAT), for the commit's other way of keeping
// an earlier version, renaming it aside: while gNoLinks is set, this program's
// link(), which the file helpers call, refuses.
bool gNoLinks = false;
extern "C" int link(const char* existing, const char* name) noexcept {
  if (gNoLinks) {
    errno = EPERM;
    return -1;
  }
  return linkat(AT_FDCWD, existing, AT_FDCWD, name, 0);
}
constexpr bool kLinkModes[] = {true, false};
#else
bool gNoLinks = false;
constexpr bool kLinkModes[] = {true};
#endif

namespace plughost {
namespace {

namespace fs = std::filesystem;

class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("plughost-outputs-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"a", "b", "c"}) fs::create_directories(root_ / folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path(const char* name) const { return (root_ / name).string(); }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Add(OutputSet& set, const std::string& path, const std::string& text) {
    set.Add(path).Write(text.data(), text.size());
  }
  // Temporary files and kept earlier versions left in any folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().filename().string().find("plughost-") != std::string::npos)
        names.push_back(entry.path().string());
    return names;
  }

  fs::path root_;
};

TEST_F(OutputSetTest, ReplacesEveryTargetAndLeavesNoOtherName) {
  for (const bool links : kLinkModes) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    TearDown();
    SetUp();
    gNoLinks = !links;
    Put(Path("a/x"), "old x");
    {
      OutputSet set;
      Add(set, Path("a/x"), "new x");
      Add(set, Path("b/y"), "new y");
      set.CommitAll();
    }
    gNoLinks = false;
    EXPECT_EQ(Get(Path("a/x")), "new x");
    EXPECT_EQ(Get(Path("b/y")), "new y");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// The last output cannot be committed, for a reason that came after the outputs
// were opened. The targets renamed before it get their earlier versions back (a
// new one is removed), the others are untouched, and no other name is left.
struct Late {
  const char* what;
  void (*happen)(const fs::path& root);
};
const Late kLate[] = {
    // Seen before any rename.
    {"target made a folder", [](const fs::path& root) { fs::create_directory(root / "c/z"); }},
    // Seen only by the rename: the temporary file went with its folder.
    {"target's folder moved",
     [](const fs::path& root) {
       fs::rename(root / "c", root / "moved");
       fs::create_directory(root / "c");
     }},
};

TEST_F(OutputSetTest, ACommitThatFailsLeavesEveryTargetAsItWas) {
  for (const bool links : kLinkModes) {
    for (const Late& late : kLate) {
      SCOPED_TRACE(std::string(late.what) + (links ? ", hard links" : ", no hard links"));
      TearDown();
      SetUp();
      gNoLinks = !links;
      Put(Path("a/x"), "old x");
      Put(Path("a/w"), "old w");
#if !defined(_WIN32)
      fs::permissions(Path("a/x"),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
      {
        OutputSet set;
        Add(set, Path("a/x"), "new x");
        Add(set, Path("b/y"), "new y");  // no earlier version
        Add(set, Path("a/w"), "new w");
        OutputFile& last = set.Add(Path("c/z"));
        last.Write("new z", 5);
        last.Finish();  // closed, so that its folder can move on every system
        late.happen(root_);
        try {
          set.CommitAll();
          ADD_FAILURE() << "the commit succeeded";
        } catch (const CommandError& error) {
          EXPECT_NE(std::string(error.what()).find("c/z"), std::string::npos) << error.what();
        }
      }  // the set goes as a failed command's does, its temporary files with it
      gNoLinks = false;
      EXPECT_EQ(Get(Path("a/x")), "old x");
      EXPECT_EQ(Get(Path("a/w")), "old w");
      EXPECT_FALSE(fs::exists(Path("b/y")));
#if !defined(_WIN32)
      // The earlier version itself came back, not a copy: its mode too.
      EXPECT_EQ(fs::status(Path("a/x")).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
      fs::remove_all(root_ / "moved");  // holds the last temporary file, out of reach
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
}

// --threads 1 stops plughost's own page-faulting thread too.
TEST(Prefaulter, StartsNoThreadWhileNotAllowed) {
  std::vector<uint8_t> memory(size_t{8} << 20);
  {
    platform::Prefaulter::Allow(false);
    platform::Prefaulter prefault;
    prefault.Start({{memory.data(), memory.size()}});
    EXPECT_FALSE(prefault.Running());
  }
  platform::Prefaulter::Allow(true);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  platform::Prefaulter prefault;
  prefault.Start({{memory.data(), memory.size()}});
  EXPECT_TRUE(prefault.Running());
#endif
}

}  // namespace
}  // namespace plughost
