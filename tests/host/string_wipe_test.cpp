// The host's strings carry keys and decrypted data: their bytes are wiped before
// their memory goes back. This program's array allocation functions, from which
// the host's value blocks come, look at a chosen block as it is freed.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/host_test.h"

namespace {

const void* gWatched = nullptr;  // the block whose freeing is looked at
size_t gWatchedBytes = 0;
int gFreed = 0;
bool gCleared = false;  // every watched byte zero when it was freed

void Look(void* block) {
  if (block == nullptr || block != gWatched) return;
  ++gFreed;
  const auto* bytes = static_cast<const unsigned char*>(block);
  gCleared = std::all_of(bytes, bytes + gWatchedBytes, [](unsigned char b) { return b == 0; });
}

}  // namespace

void* operator new[](std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete[](void* block) noexcept {
  Look(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Look(block);
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Look(block);
  std::free(block);
}

namespace host {
namespace {

using StringWipeTest = HostTest;

// Freed by the last unlock, and freed with a host that ends while holding it.
TEST_F(StringWipeTest, AFreedStringKeepsNoneOfItsBytes) {
  for (const size_t length : {1, 7, 8, 9, 72, 5000}) {
    for (const bool hostEnds : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (hostEnds ? " bytes, host ends" : " bytes, unlocked"));
      std::string secret(length, '\0');
      for (size_t i = 0; i < length; ++i) secret[i] = static_cast<char>('a' + i % 26);
      const auto build =
          reinterpret_cast<hostbind::entry_type::REALBuildString>(host.Resolve("REALBuildString"));
      Ref string = build(secret.data(), static_cast<int32_t>(length));
      ASSERT_NE(string, nullptr);
      gWatched = string;
      gWatchedBytes = length;
      gFreed = 0;
      if (hostEnds)
        RestartHost();
      else
        host.Unlock(string);
      gWatched = nullptr;
      EXPECT_EQ(gFreed, 1);
      EXPECT_TRUE(gCleared);
    }
  }
}

}  // namespace
}  // namespace host
