/*
 * Builds a picture's pixel block in steps common to both platforms and leaves the handles to the
 * platform members. Create makes the handles first, then works out the sizes, passes a bitmap
 * header to CreateDibSection or CreatePacked, and fills the pixels last. A pixel allocation that
 * fails shows only as a null pixels_, which Describe turns into a handle that cannot be locked.
 */
#include "host/picture_store.h"

#include <cstring>
#include <new>

namespace host {
namespace {

namespace win32 = hostbind::win32;

constexpr int32_t kPackedKind = 1;

// Sanitizer builds (the tests' strictest) fill unfilled pictures too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPatternUnfilled = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPatternUnfilled = true;
#else
constexpr bool kPatternUnfilled = false;
#endif
#else
constexpr bool kPatternUnfilled = false;
#endif

// A negative biHeight marks rows stored from the top down: a top-down picture 10 high gets -10, a
// bottom-up one 10.
win32::BITMAPINFOHEADER HeaderFor(int32_t width, int32_t height, int32_t depth, bool bottomUp,
                                  uint32_t imageBytes) {
  win32::BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = bottomUp ? height : -height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<uint16_t>(depth);
  header.biSizeImage = imageBytes;
  return header;
}

}  // namespace

PictureStore* PictureStore::Create(int32_t width, int32_t height, int32_t depth,
                                   PictureStorage storage, bool bottomUp, bool allocate,
                                   bool white) noexcept {
  auto* store = new (std::nothrow) PictureStore(width, height, depth, storage, bottomUp);
  if (store == nullptr) return nullptr;
  if (!store->CreateHandles()) {
    delete store;
    return nullptr;
  }
  if (width <= 0 || height <= 0 || !allocate) return store;  // no pixels
  // For example, 3 pixels at 24 bits are 72 bits: (72 + 31) / 32 is 3 words, so a row takes 12
  // bytes.
  const uint64_t rowBytes = PictureRowBytes(width, depth);
  const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(height);
  // Checked in 64 bits, before the size is narrowed to the header's 32-bit field.
  if (imageBytes > kMaxPictureBytes) return store;
  // Set before the platform part runs, because a DIB section's description may copy it.
  store->rowBytes_ = static_cast<int32_t>(rowBytes);
  const win32::BITMAPINFOHEADER header =
      HeaderFor(width, height, depth, bottomUp, static_cast<uint32_t>(imageBytes));
  if (storage == PictureStorage::DibSection)
    store->CreateDibSection(header);
  else
    store->CreatePacked(header);
  // A new picture is white. Sanitizer builds give unfilled ones a pattern, so
  // that a writer which leaves bytes unset shows in the tests' pixels.
  if (store->pixels_ != nullptr && (white || kPatternUnfilled))
    std::memset(store->pixels_, white ? 0xFF : kNewDataFill, static_cast<size_t>(imageBytes));
  return store;
}

void PictureStore::Describe(hostbind::PictureDescription& description, bool lockable) const {
  std::memset(&description, 0, sizeof description);
  description.width = width_;
  description.height = height_;
  const int32_t packedKind = storage_ == PictureStorage::PackedBitmapKind0 ? 0 : kPackedKind;
  // Failure is not reported here: the description keeps its size and a packed kind, and the reader
  // meets the failure when GlobalLock gives null.
  if (!HasPixels() || failLocking_ || !lockable) {
    description.kind = packedKind;
    description.handle = DeadHandle();
  } else if (IsDibSection()) {
    description.kind = hostbind::kDescriptionDibSection;
    description.handle = BitmapHandle();
  } else {
    description.kind = packedKind;
    description.handle = GlobalHandle();
  }
}

PictureView PictureStore::View() const {
  PictureView view;
  view.firstStoredRow = pixels_;
  view.rowBytes = rowBytes_;
  view.width = width_;
  view.height = height_;
  view.depth = depth_;
  view.bottomUp = bottomUp_;
  return view;
}

}  // namespace host
