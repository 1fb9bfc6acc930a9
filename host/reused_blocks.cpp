/*
 * Hands out page-aligned blocks and keeps some returned ones for reuse. TakeBlock looks for a kept
 * block of exactly the rounded size before it allocates; GiveBlock stores a block and evicts the
 * oldest ones to stay within the limits. One mutex guards the shared store, and RemoveAt relies on
 * its caller holding it. Kept blocks are poisoned on entry and unpoisoned before they are reused
 * or freed.
 */
#include "host/reused_blocks.h"

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HOST_POISON_KEPT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_POISON_KEPT_BLOCKS 1
#endif
#endif
#ifdef HOST_POISON_KEPT_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace host {
namespace {

struct Kept {
  void* block;
  size_t capacity;
};

// The kept blocks, oldest first.
struct Store {
  std::mutex mutex;
  Kept kept[kKeptBlocks];
  size_t count = 0;
  size_t bytes = 0;
  bool keep = true;

  // Removes kept[i], keeping the order; its block with it.
  Kept RemoveAt(size_t i) {
    const Kept removed = kept[i];
    for (size_t j = i + 1; j < count; ++j) kept[j - 1] = kept[j];
    --count;
    bytes -= removed.capacity;
    return removed;
  }
};

Store& TheStore() {
  static Store* store = new Store;  // lives to the end of the process
  return *store;
}

// Rounds up to whole pages: 1 and 4096 give 4096, 4097 gives 8192. The mask needs a power of two,
// and the sum must not overflow, which TakeBlock checks first.
size_t Capacity(size_t bytes) {
  return (bytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

void Poison(void* block, size_t capacity) {
#ifdef HOST_POISON_KEPT_BLOCKS
  ASAN_POISON_MEMORY_REGION(block, capacity);
#else
  (void)block, (void)capacity;
#endif
}

void Unpoison(void* block, size_t capacity) {
#ifdef HOST_POISON_KEPT_BLOCKS
  ASAN_UNPOISON_MEMORY_REGION(block, capacity);
#else
  (void)block, (void)capacity;
#endif
}

// A big block asks for transparent huge pages: its first touch then faults once
// per 2 MiB rather than once per 4 KiB page, which otherwise costs more than
// filling it.
void* NewBlock(size_t capacity) noexcept {
  void* block = ::operator new (capacity, std::align_val_t{kBlockAlignment}, std::nothrow);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = size_t{2} << 20;
  // Only a hint: if madvise fails, the block still works with ordinary pages.
  if (block != nullptr && capacity >= kHugePage) madvise(block, capacity, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeBlock(const Kept& kept) noexcept {
  Unpoison(kept.block, kept.capacity);
  ::operator delete (kept.block, std::align_val_t{kBlockAlignment});
}

}  // namespace

void* TakeBlock(size_t bytes) noexcept {
  if (bytes == 0 || bytes > SIZE_MAX - kBlockAlignment) return nullptr;
  const size_t capacity = Capacity(bytes);
  Store& store = TheStore();
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    // Testing i-- > 0 lets an unsigned index run down through 0. A larger kept block is not used
    // for a smaller request.
    for (size_t i = store.count; i-- > 0;) {
      if (store.kept[i].capacity != capacity) continue;
      const Kept taken = store.RemoveAt(i);  // the most recent: the likeliest in cache
      Unpoison(taken.block, capacity);
      return taken.block;
    }
  }
  return NewBlock(capacity);
}

void GiveBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  const Kept given{block, Capacity(bytes)};
  // Blocks to free are gathered here and released after the lock is dropped, so other threads do
  // not wait for the deallocation.
  Kept freed[kKeptBlocks + 1];
  size_t freedCount = 0;
  {
    Store& store = TheStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.keep || given.capacity > kKeptBytes) {
      freed[freedCount++] = given;
    } else {
      // With 120 MiB kept and 16 MiB given, the oldest blocks go until at most 112 MiB remain. The
      // loop ends because the given block alone fits the limit.
      while (store.count == kKeptBlocks || store.bytes + given.capacity > kKeptBytes)
        freed[freedCount++] = store.RemoveAt(0);
      Poison(block, given.capacity);
      store.kept[store.count++] = given;
      store.bytes += given.capacity;
    }
  }
  for (size_t i = 0; i < freedCount; ++i) FreeBlock(freed[i]);
}

void ReleaseKeptBlocks() noexcept {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  while (store.count > 0) FreeBlock(store.RemoveAt(store.count - 1));
}

// The inner scope drops the mutex first: ReleaseKeptBlocks locks it again, and std::mutex is not
// recursive.
void KeepGivenBlocks(bool keep) noexcept {
  {
    Store& store = TheStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.keep = keep;
  }
  if (!keep) ReleaseKeptBlocks();
}

size_t KeptBlockCount() noexcept {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.count;
}

size_t KeptBlockBytes() noexcept {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.bytes;
}

}  // namespace host
