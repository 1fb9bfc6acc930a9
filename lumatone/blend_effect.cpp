// "BlendEffect": lays a fill picture over a rectangle of a source picture and
// mixes each covered pixel pair by a blend mode, an opacity and an optional fill
// mask. The arithmetic is in lumatone/blend/; this file takes the pictures,
// prepares the job and hands it to the engine.
#include <cstddef>
#include <cstring>

#include "hostbind/refs.h"
#include "lumatone/blend/blend_placement.h"
#include "lumatone/blend/blend_rows.h"
#include "lumatone/blend/blend_table.h"
#include "lumatone/classes.h"
#include "lumatone/effect_settings.h"
#include "pictures/picture_access.h"

namespace lumatone {
namespace {

using hostbind::OwnedRef;
using hostbind::library::HandlerOf;
using pictures::ConvertPicture;
using pictures::DepthAcceptance;
using pictures::kInvalidMask;
using pictures::kInvalidSourceImage;
using pictures::kNoError;
using pictures::kUnableToCreateDestination;
using pictures::LockedPicture;
using pictures::NewLockedPicture;
using pictures::PictureLock;

// The instance data follows the 28-byte FilterBase, so in 32-bit builds it
// starts at an address that is 4 mod 8: "Opacity" is kept as the bytes of a
// double at offset 8 and read and written with memcpy, never as a double in
// place (GetOpacity, SetOpacity).
struct BlendData {
  int32_t blendMode;                      // "BlendMode", through handlers
  int32_t unused;                         // where a double's alignment would pad
  unsigned char opacity[sizeof(double)];  // "Opacity"
  Ref fillPicture;                        // "FillPicture"
  Ref fillMask;                           // "FillMask"
  Ref location;                           // "Location", a "Point"
  Ref size;                               // "Size", a "Point"
};
static_assert(sizeof(void*) != 4 || sizeof(BlendData) == 32);
static_assert(sizeof(void*) != 4 || offsetof(BlendData, opacity) == 8);
static_assert(sizeof(void*) != 4 || offsetof(BlendData, fillPicture) == 16);
static_assert(sizeof(void*) != 4 || offsetof(BlendData, size) == 28);
static_assert(offsetof(BlendData, opacity) == 8);

double GetOpacity(const BlendData& data) {
  double value;
  std::memcpy(&value, data.opacity, sizeof value);
  return value;
}

void SetOpacity(BlendData& data, double value) {
  std::memcpy(data.opacity, &value, sizeof value);
}

// The engine's job head, then what the row kernels read.
struct BlendJob {
  pictures::JobHead head;
  BlendRows rows;
  BlendRowKernel kernel;  // the variant chosen for this call
};

// Runs concurrently on disjoint bands; writes only its own destination rows.
uint32_t PICTURES_THREAD_CALL BlendWorker(void* argument) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  const BlendJob& job = pictures::JobOf<BlendJob>(range);
  pictures::ItemCount count(*range.job, int64_t{job.head.width} * job.rows.bytesPerPixel);
  for (int32_t row = range.first; row < range.end; ++row) {
    job.kernel(job.rows, job.head.width, row);
    count.Done();
  }
  return 0;
}

BlendData* Data(Ref self) {
  return hostbind::InstanceData<BlendData>(self, gBlendClass);
}

// A "Point" component by name; one that cannot be read counts as unread.
int32_t Coordinate(Ref point, const char* name, int32_t unread) {
  int32_t value = 0;
  const bool read = hostbind::HasEntry(hostbind::Entry::REALGetPropValueInteger)
                        ? hostbind::REALGetPropValueInteger(point, name, &value)
                        : hostbind::REALGetPropValueInt(point, name, &value);
  return read ? value : unread;
}

// Locks a fill or fill mask for reading three bytes per pixel. A picture of a
// depth other than 24 or 32 would be stepped through at depth / 8 bytes, past
// its rows, so it is replaced by a 32-bit copy made for this call.
bool LockReadable(Ref picture, PictureLock& lock, OwnedRef& copy) {
  if (!lock.Lock(picture)) return false;
  if (lock->Depth() != 24 && lock->Depth() != 32) {
    lock.Release();
    copy = OwnedRef(ConvertPicture(picture, 32, DepthAcceptance::Depth24Or32));
    if (!copy || !lock.Lock(copy.get())) return false;
  }
  if ((lock->Depth() == 24 || lock->Depth() == 32) && lock->RowsFit()) return true;
  lock.Release();
  return false;
}

PictureSize SizeOf(const LockedPicture& picture) {
  return {picture.Width(), picture.Height()};
}

Ref Blend(Ref self, Ref source, Ref fill, double opacity, Ref fillMask, Ref location,
          Ref size) noexcept {
  FilterBase& base = *BaseOf(self);
  base.errorCode = kNoError;
  if (source == nullptr || fill == nullptr) {
    base.errorCode = kInvalidSourceImage;
    return nullptr;
  }
  const int32_t x = location == nullptr ? 0 : Coordinate(location, "x", 0);
  const int32_t y = location == nullptr ? 0 : Coordinate(location, "y", 0);
  const BlendWeights weights = WeighOpacity(opacity);
  // The call's own references, released after everything else: a progress
  // handler may clear "FillPicture" or "FillMask" while the workers read them.
  const OwnedRef holdFill = hostbind::HoldRef(fill), holdMask = hostbind::HoldRef(fillMask);

  // What the call makes outlives what it locks: the locks go first.
  OwnedRef fillCopy, maskCopy;  // 32-bit copies of a fill or mask of another depth
  OwnedRef result;
  PictureLock sourceLock, fillLock, maskLock, destinationLock;
  if (!sourceLock.Lock(source) || !LockReadable(fill, fillLock, fillCopy) ||
      !sourceLock->RowsFit() || (sourceLock->Depth() != 24 && sourceLock->Depth() != 32)) {
    base.errorCode = kInvalidSourceImage;
    return nullptr;
  }
  const LockedPicture& src = *sourceLock;
  result = NewLockedPicture(src.Width(), src.Height(), src.Depth(), destinationLock);
  if (!result) {
    base.errorCode = kUnableToCreateDestination;
    return nullptr;
  }
  const LockedPicture& dst = *destinationLock;

  const LockedPicture& fillPicture = *fillLock;
  // A size component that cannot be read is the fill's own.
  const int32_t w =
      size == nullptr ? fillPicture.Width() : Coordinate(size, "x", fillPicture.Width());
  const int32_t h =
      size == nullptr ? fillPicture.Height() : Coordinate(size, "y", fillPicture.Height());
  const BlendPlacement place =
      PlaceFill(SizeOf(src), SizeOf(fillPicture), fillPicture.header->biHeight > 0, x, y, w, h);
  const BlendWorkers workers = ChooseBlendWorkers(Data(self)->blendMode, weights.opacity);

  BlendJob job{};
  job.head.width = src.Width();
  job.head.rows = src.Height();
  job.head.hint = base.multiprocessingHint;
  job.head.progressHandler = base.progressHandler;
  BlendRows& rows = job.rows;
  rows.sourcePixels = src.pixels;
  rows.destinationPixels = dst.pixels;
  rows.sourceRowBytes = static_cast<int32_t>(src.RowBytes());
  rows.destinationRowBytes = static_cast<int32_t>(dst.RowBytes());
  rows.bytesPerPixel = src.BytesPerPixel();
  rows.fillPixels = fillPicture.pixels;
  rows.fillRowBytes = static_cast<int32_t>(fillPicture.RowBytes());
  rows.fillBytesPerPixel = fillPicture.BytesPerPixel();
  rows.fillColumnSkipBytes = rows.fillBytesPerPixel * place.fillColumnsSkipped;
  rows.xStart = place.xStart;
  rows.yStart = place.yStart;
  rows.xEnd = place.xEnd;
  rows.yEnd = place.yEnd;
  rows.rowOrigin = place.rowOrigin;
  rows.sourceWeight = weights.sourceWeight;
  rows.fillWeight = weights.fillWeight;
  rows.blend = workers.span;
  job.kernel = workers.plain;

  if (fillMask != nullptr) {
    // A mask that does not reach every covered fill row and column would be read
    // outside its rows: it is refused before any row runs.
    if (!LockReadable(fillMask, maskLock, maskCopy) || !MaskCoversFill(place, SizeOf(*maskLock))) {
      base.errorCode = kInvalidMask;
      return nullptr;
    }
    rows.maskPixels = maskLock->pixels;
    rows.maskRowBytes = static_cast<int32_t>(maskLock->RowBytes());
    rows.maskBytesPerPixel = maskLock->BytesPerPixel();
    rows.maskColumnSkipBytes = rows.maskBytesPerPixel * place.fillColumnsSkipped;
    job.kernel = workers.masked;
  }
  base.runRows(&job.head, BlendWorker, 3);
  return result.release();
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  const BlendData& data = *Data(self);
  return Blend(self, source, data.fillPicture, GetOpacity(data), data.fillMask, data.location,
               data.size);
}

int32_t GetBlendMode(Ref self) noexcept {
  return Data(self)->blendMode;
}

// The first non-zero mode fills the process-wide blend table.
void SetBlendMode(Ref self, intptr_t, int32_t mode) noexcept {
  Data(self)->blendMode = mode;
  NoteBlendModeSet(mode);
}

void Construct(Ref self) noexcept {
  *Data(self) = BlendData{};
  SetOpacity(*Data(self), 1.0);
}

void Destruct(Ref self) noexcept {
  BlendData& data = *Data(self);
  DropStored(data.fillPicture);
  DropStored(data.fillMask);
  DropStored(data.location);
  DropStored(data.size);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = settings::kBlendMode.property,
     .type = "Integer",
     .getter = HandlerOf(GetBlendMode),
     .setter = HandlerOf(SetBlendMode)},
    hostbind::Stored("FillPicture", "Picture", offsetof(BlendData, fillPicture)),
    hostbind::Stored("FillMask", "Picture", offsetof(BlendData, fillMask)),
    hostbind::Stored("Location", "Point", offsetof(BlendData, location)),
    hostbind::Stored("Size", "Point", offsetof(BlendData, size)),
    hostbind::Stored("Opacity", "Double", offsetof(BlendData, opacity)),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Blend),
     .declaration = "Apply(source as Picture, fillPicture as Picture,opacity as Double,"
                    "fillMask as Picture,location as Point,size as Point) as Picture"},
    {.handler = HandlerOf(ApplyCurrent), .declaration = "Apply(source as Picture) as Picture"},
};

hostbind::ConstantRecord gConstants[] = {
    {"MODE_NORMAL = 0"},       {"MODE_MULTIPLY = 1"},      {"MODE_SCREEN = 2"},
    {"MODE_OVERLAY = 3"},      {"MODE_DARKEN = 4"},        {"MODE_LIGHTEN = 5"},
    {"MODE_COLOR_DODGE = 6"},  {"MODE_COLOR_BURN = 7"},    {"MODE_SOFT_LIGHT = 8"},
    {"MODE_HARD_LIGHT = 9"},   {"MODE_DIFFERENCE = 10"},   {"MODE_EXCLUSION = 11"},
    {"MODE_HUE = 12"},         {"MODE_SATURATION = 13"},   {"MODE_COLOR = 14"},
    {"MODE_LUMINOSITY = 15"},  {"MODE_PIN_LIGHT = 16"},    {"MODE_SHARP_LIGHT = 17"},
    {"MODE_VIVID_LIGHT = 18"}, {"MODE_LINEAR_LIGHT = 19"}, {"MODE_POWER_LIGHT = 20"},
    {"MODE_LINEAR_BURN = 21"}, {"MODE_LINEAR_DODGE = 22"}, {"MODE_ADD = 23"},
};

}  // namespace

hostbind::ClassRecord gBlendClass = {
    .version = hostbind::kRecordVersion,
    .name = "BlendEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(BlendData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect",
    .constants = gConstants,
    .constantCount = hostbind::CountOf(gConstants),
};

}  // namespace lumatone
