/*
 * Implements the Picture and Graphics classes and the entry points through which a library locks
 * picture descriptions and exchanges masks. A picture's instance data holds just a pointer to its
 * PictureStore and a counted mask reference; the pixels live in the store, which is replaced when
 * the picture is constructed again. Entry points pass their references through LivePicture, which
 * gives null for nil or for an object of another class, and then work on the store. Description
 * locks are counted in the store and in the host, and each successful Describe has to be matched
 * by an unlockPictureDescription before the picture may be constructed again.
 */
#include "host/pictures.h"

#include <cstring>
#include <random>
#include <utility>

#include "host/calls.h"
#include "host/picture_store.h"

namespace host {
namespace {

using hostbind::ClassRecord;
using hostbind::HandlerOf;
using hostbind::MethodRecord;
using hostbind::PictureDescription;
using hostbind::PropertyRecord;

bool SupportedDepth(int32_t depth) {
  return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// --- "Picture" ---------------------------------------------------------------

struct PictureData {
  PictureStore* store;  // null until the constructor ran
  Ref mask;             // one reference, or nil
};

// The addresses of these two records identify the classes: instance data is found through them,
// and LivePicture compares against them. PictureClassRecords fills them in.
ClassRecord gPictureClass;
ClassRecord gGraphicsClass;

PictureData* PictureOf(Ref picture) {
  return hostbind::InstanceData<PictureData>(picture, gPictureClass);
}

// The picture's data, or null when ref is not a live picture.
PictureData* LivePicture(Host& host, Ref picture, const char* entry) {
  // Nil is an ordinary argument here and returns before the liveness check.
  if (picture == nullptr) return nullptr;
  host.CheckLive(picture, entry);
  const ClassInfo* cls = host.ClassOf(picture);
  if (cls == nullptr || cls->record != &gPictureClass) return nullptr;
  return PictureOf(picture);
}

// Both fields must be null before anything else runs, because ConstructPicture deletes an old
// store and the destructor releases whatever it finds.
void PictureInitialise(Ref self) noexcept {
  *PictureOf(self) = {nullptr, nullptr};
}

// Constructing again replaces the pixels; sizes below 1 or above 65536, depths
// other than 8, 16, 24 and 32, pixels beyond kMaxPictureBytes and memory that is
// not there leave the picture without pixels (it cannot be locked).
void ConstructPicture(Ref self, int32_t width, int32_t height, int32_t depth, bool white) noexcept {
  Host& host = Host::Current();
  host.CheckThread("Picture.Constructor");
  PictureData* data = PictureOf(self);
  // A locked description refers to the store's handles, which the replacement below would free
  // under its reader.
  if (data->store != nullptr && data->store->DescriptionLocks() != 0)
    Fatal("Picture.Constructor on a picture whose description is locked");
  const OwnTimer timer(host);
  // The old pixels go before the new ones are made, so the two blocks are never held together. The
  // mask is left as it is.
  delete std::exchange(data->store, nullptr);
  // These limits alone do not bound the memory: 65536 by 65536 at 32 bits is 2^34 bytes, which
  // Create then refuses as beyond kMaxPictureBytes.
  const bool valid =
      width > 0 && height > 0 && SupportedDepth(depth) && width <= 1 << 16 && height <= 1 << 16;
  const PictureSettings& settings = host.Pictures();
  // Windows makes DIB sections bottom-up.
  const bool bottomUp = settings.storage == PictureStorage::DibSection || settings.bottomUp;
  // An invalid request still gets a store, of size 0, so the picture can be described with a
  // handle that does not lock.
  data->store = valid ? PictureStore::Create(width, height, depth, settings.storage, bottomUp,
                                             host.Allocate(), white)
                      : PictureStore::Create(0, 0, 0, settings.storage, false, false, false);
}

void PictureConstructor(Ref self, int32_t width, int32_t height, int32_t depth) noexcept {
  ConstructPicture(self, width, height, depth, true);
}

// Runs also for a picture whose constructor never ran, hence the null checks. The locks are
// counted before the store is deleted, since the count is read from the store's handles.
void PictureDestructor(Ref self) noexcept {
  Host& host = Host::Current();
  PictureData* data = PictureOf(self);
  if (data->store != nullptr) {
    // Locks still held when a picture goes stay in the books.
    host.CountMemoryLock(static_cast<int>(data->store->MemoryLocks()));
    const OwnTimer timer(host);
    delete data->store;
    data->store = nullptr;
  }
  // The field is cleared before the reference is given up, so nothing can reach the mask through
  // it afterwards.
  if (data->mask != nullptr) host.Unlock(std::exchange(data->mask, nullptr));
}

struct GraphicsData {
  Ref target;  // one reference to the picture drawn into
};

GraphicsData* GraphicsOf(Ref graphics) {
  return hostbind::InstanceData<GraphicsData>(graphics, gGraphicsClass);
}

// Each call makes a new Graphics object. The picture is locked only once that object exists, so a
// failed creation leaves no extra reference behind.
Ref PictureGraphics(Ref self) noexcept {
  Host& host = Host::Current();
  host.CheckThread("Picture.Graphics");
  const ClassInfo* cls = host.FindClass("Graphics");
  Ref graphics = cls == nullptr ? nullptr : host.NewObject(*cls);
  if (graphics == nullptr) return nullptr;
  host.Lock(self);
  GraphicsOf(graphics)->target = self;
  return graphics;
}

// --- "Graphics" ----------------------------------------------------------------

void GraphicsInitialise(Ref self) noexcept {
  GraphicsOf(self)->target = nullptr;
}

void GraphicsDestructor(Ref self) noexcept {
  GraphicsData* data = GraphicsOf(self);
  if (data->target != nullptr) Host::Current().Unlock(std::exchange(data->target, nullptr));
}

// The order is that of the bytes in 24-bit and 32-bit pixels. The fourth byte survives only
// between 32-bit pictures; the other depths read it as 0.
struct Colour {
  uint8_t blue, green, red, fourth;
};

// Pixels of 16 bits hold five bits per colour, low byte first: blue in bits 0 to 4, green in 5 to
// 9, red in 10 to 14. Bit 15 is ignored.
Colour ReadPixel(const uint8_t* p, int32_t depth) {
  switch (depth) {
    case 8:
      return {p[0], p[0], p[0], 0};
    case 16: {
      const uint32_t v = p[0] | (p[1] << 8);
      // Repeating the top bits in the low ones stretches 0 to 31 over the full 0 to 255: 31 gives
      // 248 | 7 = 255, and 16 gives 128 | 4 = 132.
      const auto expand = [](uint32_t five) {
        return static_cast<uint8_t>((five << 3) | (five >> 2));
      };
      return {expand(v & 31), expand((v >> 5) & 31), expand((v >> 10) & 31), 0};
    }
    case 24:
      return {p[0], p[1], p[2], 0};
    default:
      return {p[0], p[1], p[2], p[3]};
  }
}

void WritePixel(uint8_t* p, int32_t depth, Colour c) {
  switch (depth) {
    case 8:
      // The weights add up to 256, so white stays 255 and greys keep their value. Pure red gives
      // 255 * 77 >> 8 = 76.
      p[0] = static_cast<uint8_t>((c.red * 77 + c.green * 150 + c.blue * 29) >> 8);
      break;
    case 16: {
      // Keeps the top five bits of each colour, the reverse of ReadPixel. Pure red becomes 31 <<
      // 10 = 0x7C00, stored as the bytes 0x00, 0x7C.
      const uint32_t v = (c.blue >> 3) | ((c.green >> 3) << 5) | ((c.red >> 3) << 10);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24:
      p[0] = c.blue, p[1] = c.green, p[2] = c.red;
      break;
    default:
      p[0] = c.blue, p[1] = c.green, p[2] = c.red, p[3] = c.fourth;
      break;
  }
}

// Draws the image's rectangle (sx, sy, w2, h2) into (x, y, w1, h1) of the
// target, nearest pixel, converting between depths; what falls outside either
// picture is left out. kWholeImage as a size is the image's width or height.
void DrawPicture(Ref self, Ref image, int32_t x, int32_t y, int32_t w1, int32_t h1, int32_t sx,
                 int32_t sy, int32_t w2, int32_t h2) noexcept {
  Host& host = Host::Current();
  host.CheckThread("Graphics.DrawPicture");
  PictureData* target = LivePicture(host, GraphicsOf(self)->target, "Graphics.DrawPicture");
  PictureData* source = LivePicture(host, image, "Graphics.DrawPicture");
  if (target == nullptr || source == nullptr || target->store == nullptr ||
      source->store == nullptr)
    return;
  const PictureView to = target->store->View();
  const PictureView from = source->store->View();
  // A view without a first row belongs to a picture without pixels, so there is nothing to read or
  // write.
  if (to.firstStoredRow == nullptr || from.firstStoredRow == nullptr) return;
  if (w1 == kWholeImage) w1 = from.width;
  if (h1 == kWholeImage) h1 = from.height;
  if (w2 == kWholeImage) w2 = from.width;
  if (h2 == kWholeImage) h2 = from.height;
  // This also keeps the divisors h1 and w1 in the loops above zero.
  if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0) return;
  for (int32_t dy = 0; dy < h1; ++dy) {
    const int64_t ty = static_cast<int64_t>(y) + dy;
    // Scales by whole-number division: 2 source rows drawn 4 high are taken as 0, 0, 1, 1. The
    // product is formed in 64 bits because two 32-bit sizes can overflow 32 bits.
    const int64_t fy = sy + static_cast<int64_t>(dy) * h2 / h1;
    // Clipping is tested per row and per pixel, so a rectangle that starts left of or above the
    // target still draws its visible part at the right scale.
    if (ty < 0 || ty >= to.height || fy < 0 || fy >= from.height) continue;
    for (int32_t dx = 0; dx < w1; ++dx) {
      const int64_t tx = static_cast<int64_t>(x) + dx;
      const int64_t fx = sx + static_cast<int64_t>(dx) * w2 / w1;
      if (tx < 0 || tx >= to.width || fx < 0 || fx >= from.width) continue;
      const Colour c =
          ReadPixel(from.PixelAt(static_cast<int32_t>(fx), static_cast<int32_t>(fy)), from.depth);
      WritePixel(to.PixelAt(static_cast<int32_t>(tx), static_cast<int32_t>(ty)), to.depth, c);
    }
  }
}

PropertyRecord gPictureProperties[] = {
    {.name = "Graphics", .type = "Graphics", .getter = HandlerOf(PictureGraphics)},
};

MethodRecord gPictureMethods[] = {
    {.handler = HandlerOf(PictureConstructor), .declaration = kPictureConstructor},
};

MethodRecord gGraphicsMethods[] = {
    {.handler = HandlerOf(DrawPicture), .declaration = kDrawPicture},
};

}  // namespace

// Must run before pictures are used, since it fills the records that the rest of the code looks
// instances up by. The pointers returned are to static records and the caller does not own them.
std::vector<ClassRecord*> PictureClassRecords() {
  gGraphicsClass = {.version = hostbind::kRecordVersion,
                    .name = "Graphics",
                    .dataSize = sizeof(GraphicsData),
                    .constructor = HandlerOf(GraphicsInitialise),
                    .destructor = HandlerOf(GraphicsDestructor),
                    .methods = gGraphicsMethods,
                    .methodCount = hostbind::CountOf(gGraphicsMethods),
                    .interfaces = ""};
  gPictureClass = {.version = hostbind::kRecordVersion,
                   .name = "Picture",
                   .dataSize = sizeof(PictureData),
                   .constructor = HandlerOf(PictureInitialise),
                   .destructor = HandlerOf(PictureDestructor),
                   .properties = gPictureProperties,
                   .propertyCount = hostbind::CountOf(gPictureProperties),
                   .methods = gPictureMethods,
                   .methodCount = hostbind::CountOf(gPictureMethods),
                   .interfaces = ""};
  return {&gGraphicsClass, &gPictureClass};
}

// The class is checked first because the instance data of another class is not a PictureData.
size_t PictureMemoryLocks(const ClassInfo& cls, Ref object) {
  if (cls.record != &gPictureClass) return 0;
  const PictureData* data = PictureOf(object);
  return data->store == nullptr ? 0 : data->store->MemoryLocks();
}

namespace {

// Calls ConstructPicture directly, as the declared constructor has no way to ask for unfilled
// pixels. Null means that the object could not be made; a picture that got no pixels is still
// returned.
Ref MakePicture(int32_t width, int32_t height, int32_t depth, bool white) noexcept {
  Host& host = Host::Current();
  const ClassInfo* cls = host.FindClass("Picture");
  Ref picture = cls == nullptr ? nullptr : host.NewObject(*cls);
  if (picture != nullptr) ConstructPicture(picture, width, height, depth, white);
  return picture;
}

}  // namespace

Ref NewPicture(int32_t width, int32_t height, int32_t depth) noexcept {
  return MakePicture(width, height, depth, true);
}

Ref NewUnfilledPicture(int32_t width, int32_t height, int32_t depth) noexcept {
  return MakePicture(width, height, depth, false);
}

Ref RandomPicture(int32_t width, int32_t height, int32_t depth, uint32_t seed) {
  Ref picture = NewUnfilledPicture(width, height, depth);
  const PictureView view = ViewPicture(picture);
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // platform. They are written in storage order, row padding included.
  std::mt19937 random(seed);
  for (int32_t i = 0; i < view.rowBytes * view.height; ++i)
    view.firstStoredRow[i] = static_cast<uint8_t>(random());
  return picture;
}

PictureView ViewPicture(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "ViewPicture");
  return data == nullptr || data->store == nullptr ? PictureView{} : data->store->View();
}

// The mark sits in the store, so it lasts until the picture is constructed again.
void FailLockingPicture(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "FailLockingPicture");
  if (data != nullptr && data->store != nullptr) data->store->FailLocking();
}

// Adds no reference, unlike REALGetPictureMask, so the caller must not unlock the result.
Ref PeekPictureMask(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "PeekPictureMask");
  return data == nullptr ? nullptr : data->mask;
}

namespace entries {
namespace {

// Describes a live picture and counts the lock; false for anything else.
// A DIB-section lock set to fail, and the picture it failed on: a library's
// fallback to lockPictureDescription on that picture, right after, is the same
// attempt and fails too.
Ref gFailedDibLock = nullptr;

bool Describe(const char* entry, Ref picture, PictureDescription* description, bool dibOnly) {
  Host& host = Host::Current();
  host.CheckThread(entry);
  PictureData* data = LivePicture(host, picture, entry);
  if (data == nullptr || data->store == nullptr || description == nullptr) return false;
  // The exchange runs on both kinds of call, so a remembered failure affects only the next call
  // that gets this far. The picture is not null here, so an empty mark never matches.
  const bool fallback = std::exchange(gFailedDibLock, nullptr) == picture && !dibOnly;
  // A fallback does not ask LockSucceeds again, so the two calls of one attempt use up a single
  // answer.
  const bool lockable = !fallback && host.LockSucceeds();
  // Remembered only for a store that really is a DIB section. A packed picture is refused as a
  // matter of course, and its fallback is a fresh attempt.
  if (dibOnly && !lockable && data->store->IsDibSection()) gFailedDibLock = picture;
  if (dibOnly && (!lockable || !data->store->IsDibSection())) return false;
  data->store->Describe(*description, lockable);
  // Counted even when the description carries the dead handle, so such a lock needs its unlock
  // too.
  ++data->store->DescriptionLocks();
  host.CountDescriptionLock(+1);
  return true;
}

}  // namespace

bool REALLockPictureDescription(Ref picture, PictureDescription* description,
                                int32_t kind) noexcept {
  if (kind != hostbind::kDescriptionDibSection) return false;
  return Describe("REALLockPictureDescription", picture, description, true);
}

// Without a return value, failure shows as a zeroed description. No lock was counted then, and no
// unlock is due.
void lockPictureDescription(Ref picture, PictureDescription* description) noexcept {
  if (!Describe("lockPictureDescription", picture, description, false) && description != nullptr)
    std::memset(description, 0, sizeof *description);
}

void unlockPictureDescription(Ref picture) noexcept {
  Host& host = Host::Current();
  host.CheckThread("unlockPictureDescription");
  PictureData* data = LivePicture(host, picture, "unlockPictureDescription");
  if (data == nullptr || data->store == nullptr) return;
  // Keeps the count from going below zero, which would make a later lock look like none and let
  // ConstructPicture free a store in use.
  if (data->store->DescriptionLocks() == 0)
    Fatal("unlockPictureDescription of a picture whose description is not locked");
  --data->store->DescriptionLocks();
  host.CountDescriptionLock(-1);
}

// The mask with one reference for the caller; with create, a white mask of the
// picture's size is made when it has none.
Ref REALGetPictureMask(Ref picture, bool create) noexcept {
  Host& host = Host::Current();
  host.CheckThread("REALGetPictureMask");
  PictureData* data = LivePicture(host, picture, "REALGetPictureMask");
  if (data == nullptr) return nullptr;
  if (data->mask == nullptr && create && data->store != nullptr) {
    const PictureView view = data->store->View();
    if (view.firstStoredRow != nullptr) {
      // Masks have at least 24 bits: a picture of 8 or 16 gets 24, one of 32 gets 32. The
      // reference that comes with the new object becomes the picture's own.
      Ref mask = NewPicture(view.width, view.height, view.depth < 24 ? 24 : view.depth);
      data = PictureOf(picture);
      data->mask = mask;  // nil when it could not be made
    }
  }
  // This second reference is the caller's, to be unlocked separately from the one the picture
  // keeps.
  if (data->mask != nullptr) host.Lock(data->mask);
  return data->mask;
}

// A mask must be a picture of the picture's size, and not the picture itself;
// anything else is ignored. Nil removes the mask.
void PictureMaskSetter(Ref picture, Ref mask) noexcept {
  Host& host = Host::Current();
  host.CheckThread("PictureMaskSetter");
  PictureData* data = LivePicture(host, picture, "PictureMaskSetter");
  // A picture holding a reference to itself would never be released.
  if (data == nullptr || mask == picture) return;
  if (mask != nullptr) {
    PictureData* maskData = LivePicture(host, mask, "PictureMaskSetter");
    if (maskData == nullptr || maskData->store == nullptr || data->store == nullptr) return;
    const PictureView a = data->store->View();
    const PictureView b = maskData->store->View();
    if (a.width != b.width || a.height != b.height) return;
    // Taken before the old mask is released below. When the same mask is set again, its count goes
    // from 1 to 2 and back to 1, and does not touch 0.
    host.Lock(mask);
  }
  Ref old = std::exchange(data->mask, mask);
  if (old != nullptr) host.Unlock(old);
}

}  // namespace entries
}  // namespace host
