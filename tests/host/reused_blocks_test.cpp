// The host's reused blocks: what they keep and for how long, and that values made
// on reused memory start as new ones do (white pictures, zero array elements,
// strings whose freed bytes are gone).
#include "host/reused_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "hostbind/layout.h"
#include "tests/support/host_test.h"

#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif

namespace host {
namespace {

class ReusedBlocksTest : public HostTest {
 protected:
  void SetUp() override { ReleaseKeptBlocks(); }
  void TearDown() override {
    KeepGivenBlocks(true);
    HostTest::TearDown();
  }
};

TEST_F(ReusedBlocksTest, AGivenBlockGoesToTheNextRequestOfItsPageRoundedSize) {
  void* block = TakeBlock(10000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kBlockAlignment, 0u);
  GiveBlock(block, 10000);
  EXPECT_EQ(KeptBlockCount(), 1u);
  EXPECT_EQ(KeptBlockBytes(), 3 * kBlockAlignment);
  void* other = TakeBlock(3 * kBlockAlignment + 1);  // a page more: not that block
  EXPECT_NE(other, block);
  EXPECT_EQ(TakeBlock(3 * kBlockAlignment - 5), block);  // the same pages
  EXPECT_EQ(KeptBlockCount(), 0u);
  GiveBlock(other, 3 * kBlockAlignment + 1);
  GiveBlock(block, 10000);
  GiveBlock(nullptr, 10);
  EXPECT_EQ(KeptBlockCount(), 2u);
  ReleaseKeptBlocks();
  EXPECT_EQ(KeptBlockCount(), 0u);
  EXPECT_EQ(KeptBlockBytes(), 0u);
}

TEST_F(ReusedBlocksTest, KeptBlocksAreBoundedAndTheOldestGoFirst) {
  std::vector<void*> blocks;
  for (size_t i = 0; i <= kKeptBlocks; ++i) blocks.push_back(TakeBlock(kBlockAlignment));
  for (void* block : blocks) GiveBlock(block, kBlockAlignment);
  EXPECT_EQ(KeptBlockCount(), kKeptBlocks);
  // The most recent comes back first; the first given was freed.
  EXPECT_EQ(TakeBlock(kBlockAlignment), blocks.back());
  GiveBlock(blocks.back(), kBlockAlignment);

  // A block that would pass the byte bound makes room; one beyond it is not kept.
  const size_t big = kKeptBytes - 4 * kBlockAlignment;
  GiveBlock(TakeBlock(big), big);
  EXPECT_LE(KeptBlockBytes(), kKeptBytes);
  EXPECT_EQ(KeptBlockCount(), 5u);  // the big one and the four newest pages
  GiveBlock(TakeBlock(kKeptBytes + 1), kKeptBytes + 1);
  EXPECT_EQ(KeptBlockCount(), 5u);
}

TEST_F(ReusedBlocksTest, FreshMemoryWhenKeepingIsOffAndNothingKeptAfterTheHost) {
  GiveBlock(TakeBlock(kBlockAlignment), kBlockAlignment);
  KeepGivenBlocks(false);
  EXPECT_EQ(KeptBlockCount(), 0u);
  GiveBlock(TakeBlock(kBlockAlignment), kBlockAlignment);
  EXPECT_EQ(KeptBlockCount(), 0u);
  KeepGivenBlocks(true);

  // A long string's bytes are a reused block on every platform (pictures are on
  // Windows' own memory there).
  Ref text = host.NewString(std::string(size_t{1} << 17, 'x'));
  host.Unlock(text);
  EXPECT_EQ(KeptBlockCount(), 1u);
  RestartHost();
  EXPECT_EQ(KeptBlockCount(), 0u);
}

// Each value is made, marked, freed and made again on the same memory.
TEST_F(ReusedBlocksTest, ValuesOnReusedMemoryStartAsNewOnesDo) {
  for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
    SCOPED_TRACE(storage == PictureStorage::DibSection ? "DIB section" : "packed bitmap");
    host.Pictures().storage = storage;
    Ref first = NewPicture(300, 200, 24);
    const PictureView was = ViewPicture(first);
    const size_t bytes = size_t(was.rowBytes) * was.height;
    std::memset(was.firstStoredRow, 0x3C, bytes);
    host.Unlock(first);
    Owned again{NewPicture(300, 200, 24)};
    const PictureView view = ViewPicture(again.get());
    EXPECT_EQ(view.firstStoredRow, was.firstStoredRow);
    EXPECT_TRUE(std::all_of(view.firstStoredRow, view.firstStoredRow + bytes,
                            [](uint8_t b) { return b == 0xFF; }));
  }

  const int32_t elements = 100000;  // big enough for a reused block
  Ref array = host.NewArray(hostbind::kArrayOfUInt8, elements - 1);
  auto* storage = static_cast<uint8_t*>(hostbind::ArrayStorage(array));
  std::memset(storage, 0x77, elements);
  host.Unlock(array);
  array = host.NewArray(hostbind::kArrayOfUInt8, elements - 1);
  auto* reused = static_cast<uint8_t*>(hostbind::ArrayStorage(array));
  EXPECT_EQ(reused, storage);
  EXPECT_TRUE(std::all_of(reused, reused + elements, [](uint8_t b) { return b == 0; }));
  host.Unlock(array);

  // A long string's bytes are wiped before its block is kept.
  const std::string secret(100000, 's');
  Ref string = host.NewString(secret);
  host.Unlock(string);
  const size_t blockBytes = (secret.size() / 8 + 1) * 8;
  auto* block = static_cast<uint8_t*>(TakeBlock(blockBytes));
  EXPECT_EQ(static_cast<void*>(block), static_cast<void*>(string));
  EXPECT_TRUE(std::all_of(block, block + secret.size(), [](uint8_t b) { return b == 0; }));
  GiveBlock(block, blockBytes);
}

TEST_F(ReusedBlocksTest, AStringHeldOnceCanBeRefilledInPlace) {
  Ref string = host.NewString("abcd");
  char* bytes = host.WritableStringBytes(string);
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, "wxyz", 4);
  EXPECT_EQ(host.StringValue(string), "wxyz");
  EXPECT_EQ(host.StringBytes(string), "wxyz");
  EXPECT_EQ(static_cast<const void*>(host.StringBytes(string).data()), bytes);
  host.Lock(string);  // held twice: another holder may read it
  EXPECT_EQ(host.WritableStringBytes(string), nullptr);
  host.Unlock(string);
  host.Unlock(string);
  EXPECT_EQ(host.WritableStringBytes(string), nullptr);  // not live
  EXPECT_TRUE(host.StringBytes(nullptr).empty());
}

#if defined(TEST_UNDER_ASAN)
using ReusedBlocksDeathTest = ReusedBlocksTest;

// Kept blocks are poisoned: pixels read after their picture went are reported.
TEST_F(ReusedBlocksDeathTest, AddressSanitizerSeesPixelsUsedAfterTheirPictureWent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Ref picture = NewPicture(64, 64, 32);
  volatile uint8_t* pixels = ViewPicture(picture).firstStoredRow;
  host.Unlock(picture);
  EXPECT_EQ(KeptBlockCount(), 1u);
  EXPECT_DEATH(pixels[100] = 1, "use-after-poison");
}
#endif

}  // namespace
}  // namespace host
