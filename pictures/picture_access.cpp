/*
 * Reaches a host picture's pixels, makes new pictures and copies pictures to another depth. A lock
 * begins with a description from the host and then takes one of two paths: a DIB section is read
 * through GetObjectA, and another kind is taken as a global memory block that starts with a
 * BITMAPINFOHEADER. The description stays held until unlockPictureDescription, which UnlockPicture
 * calls after a successful lock and the failing step calls otherwise. PictureLock ties that pair
 * to a scope, and ConvertPicture and NewLockedPicture use it to try out a new picture before
 * handing it on.
 */
#include "pictures/picture_access.h"

#include <cstdint>
#include <cstring>

#include "hostbind/host_api.h"
#include "hostbind/plugin.h"
#include "hostbind/refs.h"

namespace pictures {
namespace {

namespace win32 = hostbind::win32;

constexpr const char* kPictureConstructor =
    "Constructor(width as Integer, height as Integer, Depth as Integer)";
// DrawPictureFn must list these nine parameters in this order, after the graphics object itself,
// because the address found by this text is called through a plain cast.
constexpr const char* kDrawPicture =
    "DrawPicture(image as Picture,x as Integer,y as Integer,w1 as Integer,h1 as Integer,"
    "sx as Integer,sy as Integer,w2 as Integer,h2 as Integer)";
using DrawPictureFn = void (*)(Ref graphics, Ref image, int32_t x, int32_t y, int32_t w1,
                               int32_t h1, int32_t sx, int32_t sy, int32_t w2, int32_t h2);
// DrawPicture's reading of a size: the image's own width or height.
constexpr int32_t kWholeImage = -10000;

hostbind::CachedClass gPictureClass{"Picture"};
hostbind::CachedMethod<hostbind::loaded::PictureConstructor> gPictureConstructor{
    kPictureConstructor};

// GetObjectA into a DIBSECTION (84 bytes on 32-bit Windows); its result is not examined.
void ReadDibSection(void* handle, win32::DIBSECTION& dib) {
  // Zeroed first so that a call that writes nothing leaves a null bmBits and a bit count of 0
  // instead of stack garbage.
  std::memset(&dib, 0, sizeof dib);
  win32::GetObjectA(static_cast<win32::HGDIOBJ>(handle), static_cast<int>(sizeof dib), &dib);
}
static_assert(sizeof(void*) != 4 || sizeof(win32::DIBSECTION) == 84);

}  // namespace

// Leaves header null, so Depth() must not be called again before the next successful lock.
void LockedPicture::Clear() {
  picture = nullptr;
  description = PictureDescription{};
  pixels = nullptr;
  lockedMemory = nullptr;
  header = nullptr;
  bitmapHandle = nullptr;
  dib = hostbind::win32::DIBSECTION{};
}

bool LockedPicture::RowsFit() const {
  // Negative sizes must go before the casts below, which would turn them into huge unsigned
  // values.
  if (description.width < 0 || description.height < 0) return false;
  const int32_t depth = Depth();
  if (depth <= 0 || depth % 8 != 0) return false;
  // Multiplied in 64 bits so that the product cannot wrap. A 24-bit picture 5 pixels wide uses 5 *
  // 3 = 15 bytes and fits a 16-byte row; a biSizeImage of 0 gives RowBytes() 0, which fits only a
  // width of 0.
  const uint64_t used = static_cast<uint64_t>(description.width) * static_cast<uint64_t>(depth / 8);
  return pixels != nullptr && used <= RowBytes();
}

bool GetPictureDescription(Ref picture, PictureDescription& description) {
  if (picture == nullptr) return false;
  std::memset(&description, 0, sizeof description);
  if (REALLockPictureDescription(picture, &description, hostbind::kDescriptionDibSection))
    return true;
  if (!hostbind::HasEntry(hostbind::Entry::lockPictureDescription)) return false;
  // Cleared again so that nothing a refused first call wrote survives into the second one's
  // record.
  std::memset(&description, 0, sizeof description);
  lockPictureDescription(picture, &description);
  return true;
}

bool LockPicture(Ref picture, LockedPicture& locked) {
  PictureDescription description;
  if (!GetPictureDescription(picture, description)) return false;
  return LockPictureFromDescription(picture, description, locked);
}

bool LockPictureFromDescription(Ref picture, const PictureDescription& description,
                                LockedPicture& locked) {
  locked.Clear();
  locked.picture = picture;
  locked.description = description;
  if (description.kind == hostbind::kDescriptionDibSection) {
    locked.bitmapHandle = description.handle;
    ReadDibSection(description.handle, locked.dib);
    locked.header = &locked.dib.dsBmih;
    // The lock succeeds even when bmBits is null, so pixels must be tested before use, as RowsFit
    // does.
    locked.pixels = static_cast<uint8_t*>(locked.dib.dsBm.bmBits);
    return true;
  }
  locked.lockedMemory = win32::GlobalLock(static_cast<win32::HGLOBAL>(description.handle));
  if (locked.lockedMemory == nullptr) {
    // A caller that gets false does not call UnlockPicture, so the description it obtained has to
    // be given back here.
    unlockPictureDescription(picture);
    locked.Clear();
    return false;
  }
  locked.header = static_cast<const win32::BITMAPINFOHEADER*>(locked.lockedMemory);
  // Pixels are taken to start right after the header, with no room left for a colour table or
  // masks.
  locked.pixels = static_cast<uint8_t*>(locked.lockedMemory) + sizeof(win32::BITMAPINFOHEADER);
  return true;
}

void UnlockPicture(LockedPicture& locked) {
  // A cleared record has no picture, so unlocking twice does nothing the second time.
  if (locked.picture == nullptr) return;
  if (locked.description.kind != hostbind::kDescriptionDibSection)
    win32::GlobalUnlock(static_cast<win32::HGLOBAL>(locked.description.handle));
  unlockPictureDescription(locked.picture);
  locked.Clear();
}

Ref NewPicture(int32_t width, int32_t height, int32_t depth) {
  Ref cls = gPictureClass.Get();
  if (cls == nullptr) return nullptr;
  Ref picture = hostbind::CreateInstance(cls);
  if (picture == nullptr) return nullptr;
  auto constructor = gPictureConstructor.Get(picture);
  if (constructor == nullptr) {
    // The instance already exists here, so its reference is dropped before giving up.
    REALUnlockObject(picture);
    return nullptr;
  }
  // The constructor reports nothing back; ConvertPicture and NewLockedPicture find out whether the
  // picture has memory by locking it.
  constructor(picture, width, height, depth);
  return picture;
}

Ref GetPictureMask(Ref picture) {
  return picture == nullptr ? nullptr : REALGetPictureMask(picture, false);
}

void SetPictureMask(Ref picture, Ref mask) {
  PictureMaskSetter(picture, mask);
}

void CarrySourceMask(Ref source, Ref result) {
  if (result == nullptr) return;
  Ref mask = GetPictureMask(source);
  if (mask == nullptr) return;
  SetPictureMask(result, mask);
  // GetPictureMask handed over a reference, which ends here once the setter has run.
  REALUnlockObject(mask);
}

Ref ConvertPicture(Ref source, int32_t depth, DepthAcceptance accept) {
  PictureDescription description;
  if (!GetPictureDescription(source, description)) return nullptr;
  // For kind 0 no header is read and no depth is compared; the source goes straight to being drawn
  // into a new picture.
  if (description.kind != 0) {
    int32_t current = 0;
    if (description.kind == hostbind::kDescriptionDibSection) {
      win32::DIBSECTION dib;
      ReadDibSection(description.handle, dib);
      current = dib.dsBmih.biBitCount;
    } else {
      auto handle = static_cast<win32::HGLOBAL>(description.handle);
      const void* memory = win32::GlobalLock(handle);
      if (memory == nullptr) {
        unlockPictureDescription(source);
        return nullptr;
      }
      // Only the bit count is needed, so it is copied out and the memory is unlocked at once.
      current = static_cast<const win32::BITMAPINFOHEADER*>(memory)->biBitCount;
      win32::GlobalUnlock(handle);
    }
    // With depth 32, a 24-bit source is kept under Depth24Or32 but redrawn under Exact; a 16-bit
    // source is redrawn under both.
    const bool accepted =
        accept == DepthAcceptance::Exact ? current == depth : (current == 24 || current == 32);
    if (accepted) {
      unlockPictureDescription(source);
      // The same picture with one more reference; nil when none can be taken.
      return hostbind::ShareRef(source);
    }
  }
  // Width and height are still read below, from the local copy of the description.
  unlockPictureDescription(source);
  Ref destination = NewPicture(description.width, description.height, depth);
  if (destination == nullptr) return nullptr;
  // A picture the host could make only without pixels (out of memory) cannot hold
  // the copy: that is a picture that cannot be made.
  if (PictureLock check; !check.Lock(destination)) {
    REALUnlockObject(destination);
    return nullptr;
  }
  // The trial lock ended with the if statement above, so the host draws into a picture that is not
  // locked.
  Ref graphics = nullptr;
  if (!REALGetPropValueObject(destination, "Graphics", &graphics) || graphics == nullptr) {
    REALUnlockObject(destination);
    return nullptr;
  }
  auto draw = reinterpret_cast<DrawPictureFn>(REALLoadObjectMethod(graphics, kDrawPicture));
  if (draw == nullptr) {
    REALUnlockObject(graphics);
    REALUnlockObject(destination);
    return nullptr;
  }
  draw(graphics, source, 0, 0, kWholeImage, kWholeImage, 0, 0, kWholeImage, kWholeImage);
  REALUnlockObject(graphics);
  CarrySourceMask(source, destination);
  return destination;
}

bool PictureLock::Lock(Ref picture) {
  // Has to come first, because LockPicture clears the record without unlocking what it held.
  Release();
  held_ = LockPicture(picture, locked_);
  return held_;
}

void PictureLock::Release() {
  if (held_) UnlockPicture(locked_);
  held_ = false;
}

bool Covers(const LockedPicture& picture, int32_t width, int32_t height, int32_t depth) {
  // Depth() reads through header, so the picture must be locked when this is called.
  return picture.Depth() == depth && picture.Width() >= width && picture.Height() >= height &&
         picture.RowsFit() && picture.RowBytes() <= INT32_MAX;
}

hostbind::OwnedRef NewLockedPicture(int32_t width, int32_t height, int32_t depth,
                                    PictureLock& lock) {
  hostbind::OwnedRef picture{NewPicture(width, height, depth)};
  if (!picture || !lock.Lock(picture.get())) return {};
  if (!Covers(*lock, width, height, depth)) {
    // The lock belongs to the caller and outlives this call, so it is released by hand, before the
    // return drops the picture's only reference held here.
    lock.Release();
    return {};
  }
  return picture;
}

}  // namespace pictures
