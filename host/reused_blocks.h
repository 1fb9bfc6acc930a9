// Memory for the host's big values: picture pixels, array elements and long
// strings. Blocks start on a page. The host keeps a few blocks given back
// recently (at most kKeptBlocks of them and kKeptBytes in all) and hands them out
// again to the next request of the same page-rounded size, so that a program that
// makes and frees pictures of a few sizes does not fault in fresh pages on every
// call, as it would when the C library maps and unmaps every big block. Kept
// blocks go back to the system when the host ends (ReleaseKeptBlocks).
//
// A reused block holds what its last user left (a string's block is wiped before
// it goes back). Under AddressSanitizer a kept block is poisoned, so a use of
// pixels, array elements or string bytes after their value was freed is still
// reported. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <memory>

namespace host {

inline constexpr size_t kBlockAlignment = 4096;
inline constexpr size_t kKeptBlocks = 16;
inline constexpr size_t kKeptBytes = size_t{128} << 20;

// A block of at least bytes (not 0), starting on a page; null when the memory
// is not there. Its contents are unset.
void* TakeBlock(size_t bytes) noexcept;
// Gives back a block from TakeBlock of the same bytes: kept for reuse while there
// is room, freed otherwise. Null is ignored.
void GiveBlock(void* block, size_t bytes) noexcept;
// Frees every kept block.
void ReleaseKeptBlocks() noexcept;
// Whether blocks given back are kept (the default) or freed at once, as when a
// benchmark measures calls into fresh memory. Turning it off frees the kept ones.
void KeepGivenBlocks(bool keep) noexcept;
// How many blocks are kept now, and their bytes.
size_t KeptBlockCount() noexcept;
size_t KeptBlockBytes() noexcept;

// A block from TakeBlock, given back when it goes.
struct GiveBack {
  size_t bytes = 0;
  void operator()(void* block) const noexcept { GiveBlock(block, bytes); }
};
template <typename T>
using ReusedBlock = std::unique_ptr<T[], GiveBack>;

template <typename T>
ReusedBlock<T> TakeReusedBlock(size_t bytes) noexcept {
  return ReusedBlock<T>(static_cast<T*>(TakeBlock(bytes)), GiveBack{bytes});
}

}  // namespace host
