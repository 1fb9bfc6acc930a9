// "ScaleEffect": BilinearScale, StretchHorizontal and StretchVertical over the
// engine that lumatone's "MPImageFilter" keeps in the FilterBase in front of
// this class's instance data. Pictures are locked, created and masked here on
// the host thread; the row workers (scale_workers.cpp) only touch pixels.
#include "lumascale/scale_effect.h"

#include <cstddef>

#include "hostbind/refs.h"
#include "pictures/filter_base.h"
#include "pictures/picture_access.h"

namespace lumascale {
namespace {

using hostbind::OwnedRef;
using hostbind::library::HandlerOf;
using pictures::Covers;
using pictures::FilterBase;
using pictures::LockedPicture;
using pictures::NewLockedPicture;
using pictures::PictureLock;

// The thread count this effect asks for under CPU_USE_AUTOMATIC.
constexpr int32_t kScaleAutoThreads = 4;
constexpr int32_t kMaskDepth = 32;

struct ScaleData {
  bool ignoreMask;  // "IgnoreMask"
};

ScaleData* DataOf(Ref self) {
  return hostbind::InstanceData<ScaleData>(self, gScaleClass);
}

FilterBase* BaseOf(Ref self) {
  return pictures::FilterBaseBefore(DataOf(self));
}

enum class Direction { Both, Horizontal, Vertical };

int32_t RowBytesOf(const LockedPicture& picture) {
  return static_cast<int32_t>(picture.RowBytes());
}

// The mask step: the source's mask as a locked 32-bit picture and a new
// 32-bit destination mask, locked, both entered in the job. Without a mask
// nothing is taken and the result is true. False, with ErrorCode set and
// nothing left taken, when the source mask cannot be converted or locked
// (INVALID_MASK) or the destination mask cannot be made or locked
// (UNABLE_TO_CREATE_DESTINATION).
class MaskStep {
 public:
  bool Prepare(FilterBase& base, Ref source, ScaleJob& job, int32_t destWidth, int32_t destHeight) {
    OwnedRef mask{pictures::GetPictureMask(source)};
    if (!mask) return true;
    auto convert = reinterpret_cast<pictures::EnsurePictureBitsFn>(
        base.filterService(pictures::kEnsurePictureBits));
    if (convert != nullptr) converted_ = OwnedRef{convert(mask.get(), kMaskDepth)};
    if (!converted_ || !sourceMask_.Lock(converted_.get()) ||
        !Covers(*sourceMask_, job.sourceWidth, job.sourceHeight, kMaskDepth)) {
      Drop();
      base.errorCode = pictures::kInvalidMask;
      return false;
    }
    destMask_ = NewLockedPicture(destWidth, destHeight, kMaskDepth, destLock_);
    if (!destMask_) {
      Drop();
      base.errorCode = pictures::kUnableToCreateDestination;
      return false;
    }
    job.maskPixels = sourceMask_->pixels;
    job.maskRowBytes = RowBytesOf(*sourceMask_);
    job.destMaskPixels = destLock_->pixels;
    job.destMaskRowBytes = RowBytesOf(*destLock_);
    return true;
  }

  bool Active() const { return static_cast<bool>(destMask_); }

  // After the run: the scaled mask goes onto the result, and everything this
  // step took is given back.
  void Finish(Ref result) {
    sourceMask_.Release();
    destLock_.Release();
    if (destMask_) pictures::SetPictureMask(result, destMask_.get());
    Drop();
  }

 private:
  void Drop() {
    sourceMask_.Release();
    destLock_.Release();
    converted_ = OwnedRef{};
    destMask_ = OwnedRef{};
  }

  OwnedRef converted_;
  PictureLock sourceMask_;
  OwnedRef destMask_;
  PictureLock destLock_;
};

Ref Scale(Ref self, Ref source, Direction direction, int32_t dstWidth, int32_t dstHeight);

// BilinearScale when neither dimension grows: two full stretch calls.
Ref ReduceTwoPass(Ref self, Ref source, int32_t dstWidth, int32_t dstHeight) {
  OwnedRef intermediate{Scale(self, source, Direction::Horizontal, dstWidth, 0)};
  return Scale(self, intermediate.get(), Direction::Vertical, 0, dstHeight);
}

Ref Scale(Ref self, Ref source, Direction direction, int32_t dstWidth, int32_t dstHeight) {
  FilterBase& base = *BaseOf(self);
  base.errorCode = pictures::kNoError;
  const bool widthGiven = direction != Direction::Vertical;
  const bool heightGiven = direction != Direction::Horizontal;
  if ((widthGiven && dstWidth < 1) || (heightGiven && dstHeight < 1) || source == nullptr) {
    base.errorCode = pictures::kIllegalInputParameter;
    return nullptr;
  }
  PictureLock src;
  if (!src.Lock(source)) {
    base.errorCode = pictures::kInvalidSourceImage;
    return nullptr;
  }
  const int32_t depth = src->Depth();
  const int32_t sourceWidth = src->Width(), sourceHeight = src->Height();
  if ((depth != 24 && depth != 32) || sourceWidth < 1 || sourceHeight < 1 ||
      !Covers(*src, sourceWidth, sourceHeight, depth)) {
    base.errorCode = pictures::kInvalidSourceImage;
    return nullptr;
  }
  if (!widthGiven) dstWidth = sourceWidth;
  if (!heightGiven) dstHeight = sourceHeight;
  if (direction == Direction::Both && dstWidth <= sourceWidth && dstHeight <= sourceHeight) {
    src.Release();
    return ReduceTwoPass(self, source, dstWidth, dstHeight);
  }

  // Declared before its lock, so the lock is released first on every path.
  OwnedRef result;
  PictureLock dst;
  result = NewLockedPicture(dstWidth, dstHeight, depth, dst);
  if (!result) {
    base.errorCode = pictures::kUnableToCreateDestination;
    return nullptr;
  }

  ScaleJob job{};
  job.head.hint = base.multiprocessingHint;
  job.head.progressHandler = base.progressHandler;
  job.sourcePixels = src->pixels;
  job.destPixels = dst->pixels;
  job.sourceWidth = sourceWidth;
  job.sourceHeight = sourceHeight;
  job.sourceRowBytes = RowBytesOf(*src);
  job.destRowBytes = RowBytesOf(*dst);
  job.bytesPerPixel = depth / 8;
  job.xStep = static_cast<double>(sourceWidth) / dstWidth;
  job.yStep = static_cast<double>(sourceHeight) / dstHeight;
  job.destWidth = dstWidth;
  job.destHeight = dstHeight;

  MaskStep mask;
  if (!DataOf(self)->ignoreMask && !mask.Prepare(base, source, job, dstWidth, dstHeight))
    return nullptr;  // the destination is dropped with everything else

  RowWorker plain, masked;
  const bool grows = direction == Direction::Both ||
                     (direction == Direction::Horizontal && dstWidth > sourceWidth) ||
                     (direction == Direction::Vertical && dstHeight > sourceHeight);
  if (grows) {
    job.head.width = dstWidth;
    job.head.rows = dstHeight;
    plain = BilinearWorker, masked = BilinearMaskWorker;
  } else if (direction == Direction::Horizontal) {
    job.head.width = sourceWidth;
    job.head.rows = sourceHeight;
    plain = HorizontalAverageWorker, masked = HorizontalAverageMaskWorker;
  } else {
    job.head.width = sourceWidth;
    job.head.rows = sourceWidth;  // one item per column
    plain = VerticalAverageWorker, masked = VerticalAverageMaskWorker;
  }
  base.runRows(&job.head, mask.Active() ? masked : plain, kScaleAutoThreads);

  src.Release();
  dst.Release();
  mask.Finish(result.get());
  return result.release();
}

void Construct(Ref self) noexcept {
  DataOf(self)->ignoreMask = false;
}

Ref BilinearScale(Ref self, Ref source, int32_t dstWidth, int32_t dstHeight) noexcept {
  return Scale(self, source, Direction::Both, dstWidth, dstHeight);
}

Ref StretchHorizontal(Ref self, Ref source, int32_t dstWidth) noexcept {
  return Scale(self, source, Direction::Horizontal, dstWidth, 0);
}

Ref StretchVertical(Ref self, Ref source, int32_t dstHeight) noexcept {
  return Scale(self, source, Direction::Vertical, 0, dstHeight);
}

hostbind::PropertyRecord gProperties[] = {
    hostbind::Stored("IgnoreMask", "Boolean", offsetof(ScaleData, ignoreMask)),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(BilinearScale),
     .declaration =
         "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture"},
    {.handler = HandlerOf(StretchHorizontal),
     .declaration = "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture"},
    {.handler = HandlerOf(StretchVertical),
     .declaration = "StretchVertical(source as Picture,dstHeight as Integer) as Picture"},
};

}  // namespace

hostbind::ClassRecord gScaleClass = {
    .version = hostbind::kRecordVersion,
    .name = "ScaleEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(ScaleData),
    .constructor = HandlerOf(Construct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "",
};

}  // namespace lumascale
