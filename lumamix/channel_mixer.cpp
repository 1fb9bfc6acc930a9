// "ImageChannelMixer": splits a 32-bit picture into channels and grey channel
// pictures, and builds 32-bit pictures back from channels or channel pictures.
// A subclass of lumatone's "MPImageFilter": the engine is reached through the
// FilterBase directly in front of this class's instance data.
#include <cstddef>

#include "hostbind/refs.h"
#include "lumamix/channel_rows.h"
#include "lumamix/classes.h"
#include "pictures/filter_base.h"
#include "pictures/picture_access.h"

namespace lumamix {
namespace {

using hostbind::OwnedRef;
using hostbind::library::HandlerOf;
using pictures::FilterBase;

// The thread count asked for under CPU_USE_AUTOMATIC.
constexpr int32_t kAutoThreads = 2;

// ExtractChannels flag bits; only the low eight bits of the argument count.
constexpr int32_t kChannelRed = 0x1, kChannelGreen = 0x2, kChannelBlue = 0x4, kChannelAlpha = 0x8;
constexpr int32_t kChannelBits = 0xF;
constexpr int32_t kPictureRed = 0x10, kPictureGreen = 0x20, kPictureBlue = 0x40,
                  kPictureAlpha = 0x80;
constexpr int32_t kPictureColourBits = 0x70;
constexpr int32_t kFlagBits = 0xFF;

struct MixerData {
  Ref redChannel;  // "ImageChannel" objects, one reference each, or nil
  Ref greenChannel;
  Ref blueChannel;
  Ref alphaChannel;
  Ref redPicture;  // "Picture" objects, one reference each, or nil
  Ref greenPicture;
  Ref bluePicture;
  Ref alphaPicture;  // the source's own mask picture
};
static_assert(sizeof(void*) != 4 || sizeof(MixerData) == 32);

MixerData* Data(Ref self) {
  return hostbind::InstanceData<MixerData>(self, gMixerClass);
}
FilterBase& BaseOf(Ref self) {
  return *pictures::FilterBaseBefore(Data(self));
}

void ReleaseAll(MixerData& data) {
  for (Ref* slot : {&data.redChannel, &data.greenChannel, &data.blueChannel, &data.alphaChannel,
                    &data.redPicture, &data.greenPicture, &data.bluePicture, &data.alphaPicture}) {
    hostbind::REALUnlockObject(*slot);
    *slot = nullptr;
  }
}

using pictures::PictureLock;

// Locks the picture as a 32-bit picture whose rows hold its width in pixels;
// false (nothing held) otherwise.
bool Lock32(PictureLock& lock, Ref picture) {
  if (!lock.Lock(picture)) return false;
  if (pictures::Covers(*lock, lock->Width(), lock->Height(), 32)) return true;
  lock.Release();
  return false;
}

int32_t RowBytesOf(const PictureLock& lock) {
  return static_cast<int32_t>(lock->RowBytes());
}
int32_t PadOf(const PictureLock& lock, int32_t width) {
  return RowBytesOf(lock) - width * kPixelBytes;
}

ChannelJob NewJob(const FilterBase& base, int32_t width, int32_t rows) {
  ChannelJob job{};
  job.head.width = width;
  job.head.rows = rows;
  job.head.hint = base.multiprocessingHint;
  job.head.progressHandler = base.progressHandler;
  job.bytesPerPixel = kPixelBytes;
  return job;
}

void Run(const FilterBase& base, ChannelJob& job, pictures::RowWorker worker) {
  base.runRows(&job.head, worker, kAutoThreads);
}

// A new 32-bit picture of this size, locked; nil (with nothing held) when it
// cannot be made or locked as such.
OwnedRef NewLockedPicture(int32_t width, int32_t height, PictureLock& lock) {
  return pictures::NewLockedPicture(width, height, 32, lock);
}

// --- ExtractChannels -----------------------------------------------------------

// A new channel of the source's size in slot, its storage in the job.
int32_t AddChannel(Ref& slot, uint8_t*& storage, int32_t width, int32_t height) {
  slot = NewChannel(width, height);
  if (slot == nullptr) return pictures::kUnableToCreateDestination;
  storage = ChannelStorage(*ChannelOf(slot));
  return pictures::kNoError;
}

// A new grey channel picture in slot, locked by lock, its rows in the job.
int32_t AddPicture(Ref& slot, PictureLock& lock, uint8_t*& pixels, int32_t& rowBytes, int32_t width,
                   int32_t height) {
  OwnedRef picture = NewLockedPicture(width, height, lock);
  if (!picture) return pictures::kUnableToCreateDestination;
  slot = picture.release();
  pixels = lock->pixels;
  rowBytes = RowBytesOf(lock);
  return pictures::kNoError;
}

// The 32-bit copy of the source's mask, locked, in the job.
int32_t AddMask(const FilterBase& base, Ref mask, OwnedRef& converted, PictureLock& lock,
                ChannelJob& job) {
  auto ensureBits = reinterpret_cast<pictures::EnsurePictureBitsFn>(
      base.filterService(pictures::kEnsurePictureBits));
  if (ensureBits == nullptr) return pictures::kInvalidMask;
  converted = OwnedRef{ensureBits(mask, 32)};
  if (!converted || !Lock32(lock, converted.get()) || lock->Width() < job.head.width ||
      lock->Height() < job.head.rows)
    return pictures::kInvalidMask;
  job.maskPixels = lock->pixels;
  job.maskRowBytes = RowBytesOf(lock);
  job.maskPad = PadOf(lock, job.head.width);
  return pictures::kNoError;
}

// Steps 3 to 8 of ExtractChannels on a locked 32-bit source, filling data
// (whose fields are all nil). Every lock and conversion taken here is
// released before returning; the error code of a failed step is returned.
int32_t Extract(const FilterBase& base, MixerData& data, Ref source, const PictureLock& locked,
                int32_t flags) {
  const int32_t width = locked->Width(), height = locked->Height();
  ChannelJob job = NewJob(base, width, height);
  job.sourcePixels = locked->pixels;
  job.sourceRowBytes = RowBytesOf(locked);
  job.sourcePad = PadOf(locked, width);
  // Both runs report to the handler the job names: a handler that clears
  // "ProgressHandler" in the first must still be there for the second.
  const OwnedRef holdHandler = hostbind::HoldRef(job.head.progressHandler);

  OwnedRef mask;
  if ((flags & (kChannelAlpha | kPictureAlpha)) != 0)
    mask = OwnedRef{pictures::GetPictureMask(source)};
  if ((flags & kPictureAlpha) != 0) data.alphaPicture = hostbind::ShareRef(mask.get());

  int32_t failure = pictures::kNoError;
  OwnedRef convertedMask;
  PictureLock maskLock;
  if ((flags & kChannelAlpha) != 0) {
    failure = AddChannel(data.alphaChannel, job.alphaArray, width, height);
    // Without a mask the alpha channel keeps the new array's content.
    if (failure == pictures::kNoError && mask)
      failure = AddMask(base, mask.get(), convertedMask, maskLock, job);
  }
  const struct {
    int32_t bit;
    Ref* slot;
    uint8_t** storage;
  } channels[] = {{kChannelRed, &data.redChannel, &job.redArray},
                  {kChannelGreen, &data.greenChannel, &job.greenArray},
                  {kChannelBlue, &data.blueChannel, &job.blueArray}};
  for (const auto& channel : channels)
    if (failure == pictures::kNoError && (flags & channel.bit) != 0)
      failure = AddChannel(*channel.slot, *channel.storage, width, height);

  PictureLock pictureLocks[3];
  const struct {
    int32_t bit;
    Ref* slot;
    uint8_t** pixels;
    int32_t* rowBytes;
  } pictures[] = {
      {kPictureRed, &data.redPicture, &job.redPicturePixels, &job.redPictureRowBytes},
      {kPictureGreen, &data.greenPicture, &job.greenPicturePixels, &job.greenPictureRowBytes},
      {kPictureBlue, &data.bluePicture, &job.bluePicturePixels, &job.bluePictureRowBytes}};
  for (int i = 0; i < 3; ++i)
    if (failure == pictures::kNoError && (flags & pictures[i].bit) != 0)
      failure = AddPicture(*pictures[i].slot, pictureLocks[i], *pictures[i].pixels,
                           *pictures[i].rowBytes, width, height);

  if (failure != pictures::kNoError) return failure;
  // Each run reports its own progress over the picture's rows.
  if ((flags & kChannelBits) != 0) Run(base, job, ExtractChannelsWorker);
  if ((flags & kPictureColourBits) != 0) Run(base, job, ExtractPicturesWorker);
  return pictures::kNoError;
}

void ExtractChannels(Ref self, Ref source, int32_t flags) noexcept {
  FilterBase& base = BaseOf(self);
  MixerData& data = *Data(self);
  base.errorCode = pictures::kNoError;
  if (source == nullptr) {
    base.errorCode = pictures::kIllegalInputParameter;
    return;
  }
  PictureLock locked;
  if (!Lock32(locked, source)) {
    base.errorCode = pictures::kInvalidSourceImage;
    return;
  }
  ReleaseAll(data);
  const int32_t failure = Extract(base, data, source, locked, flags & kFlagBits);
  if (failure != pictures::kNoError) {
    // Nothing half made stays behind.
    ReleaseAll(data);
    base.errorCode = failure;
  }
}

// --- CombineChannels -------------------------------------------------------------

// A nil colour argument takes the first non-nil of red, green, blue; false
// when all three are nil.
bool Substitute(Ref& red, Ref& green, Ref& blue) {
  Ref first = red != nullptr ? red : green != nullptr ? green : blue;
  if (first == nullptr) return false;
  if (red == nullptr) red = first;
  if (green == nullptr) green = first;
  if (blue == nullptr) blue = first;
  return true;
}

// From channels; alpha may be nil (no mask). Returns the result or nil with
// the error code set.
Ref CombineFromChannels(Ref self, Ref red, Ref green, Ref blue, Ref alpha) {
  FilterBase& base = BaseOf(self);
  base.errorCode = pictures::kNoError;
  if (!Substitute(red, green, blue)) {
    base.errorCode = pictures::kIllegalInputParameter;
    return nullptr;
  }
  const Ref inputs[4] = {red, green, blue, alpha};
  uint8_t* storage[4] = {};
  const ChannelData& first = *ChannelOf(red);
  for (int i = 0; i < 4; ++i) {
    if (inputs[i] == nullptr) continue;
    const ChannelData& channel = *ChannelOf(inputs[i]);
    storage[i] = ChannelStorage(channel);
    if (channel.width != first.width || channel.height != first.height || storage[i] == nullptr) {
      base.errorCode = pictures::kIllegalInputParameter;
      return nullptr;
    }
  }
  const int32_t width = first.width, height = first.height;

  // The pictures outlive their locks.
  OwnedRef result, mask;
  PictureLock resultLock, maskLock;
  result = NewLockedPicture(width, height, resultLock);
  if (result && alpha != nullptr) mask = NewLockedPicture(width, height, maskLock);
  if (!result || (alpha != nullptr && !mask)) {
    base.errorCode = pictures::kUnableToCreateDestination;
    return nullptr;
  }
  ChannelJob job = NewJob(base, width, height);
  job.destPixels = resultLock->pixels;
  job.destRowBytes = RowBytesOf(resultLock);
  job.destPad = PadOf(resultLock, width);
  job.redArray = storage[0];
  job.greenArray = storage[1];
  job.blueArray = storage[2];
  if (mask) {
    job.alphaArray = storage[3];
    job.maskPixels = maskLock->pixels;
    job.maskRowBytes = RowBytesOf(maskLock);
    job.maskPad = PadOf(maskLock, width);
  }
  Run(base, job, CombineChannelsWorker);
  resultLock.Release();
  if (mask) {
    maskLock.Release();
    pictures::SetPictureMask(result.get(), mask.get());
  }
  return result.release();
}

Ref CombineChannels3(Ref self, Ref red, Ref green, Ref blue) noexcept {
  return CombineFromChannels(self, red, green, blue, nullptr);
}

Ref CombineChannels4(Ref self, Ref red, Ref green, Ref blue, Ref alpha) noexcept {
  return CombineFromChannels(self, red, green, blue, alpha);
}

// From three channel pictures: byte 2 of each input's pixels. Every input must
// be a 32-bit picture and is addressed with its own row distance.
Ref CombinePictures3(Ref self, Ref red, Ref green, Ref blue) noexcept {
  FilterBase& base = BaseOf(self);
  base.errorCode = pictures::kNoError;
  if (!Substitute(red, green, blue)) {
    base.errorCode = pictures::kIllegalInputParameter;
    return nullptr;
  }
  // A picture given twice (substitution) is locked once.
  const Ref inputs[3] = {red, green, blue};
  PictureLock locks[3];
  const PictureLock* lockOf[3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < i && lockOf[i] == nullptr; ++j)
      if (inputs[j] == inputs[i]) lockOf[i] = lockOf[j];
    if (lockOf[i] != nullptr) continue;
    if (!Lock32(locks[i], inputs[i])) {
      base.errorCode = pictures::kInvalidSourceImage;
      return nullptr;
    }
    lockOf[i] = &locks[i];
  }
  const int32_t width = (*lockOf[0])->Width(), height = (*lockOf[0])->Height();
  for (const PictureLock* lock : lockOf) {
    if ((*lock)->Width() != width || (*lock)->Height() != height) {
      base.errorCode = pictures::kIllegalInputParameter;
      return nullptr;
    }
  }

  OwnedRef result;
  PictureLock resultLock;
  result = NewLockedPicture(width, height, resultLock);
  if (!result) {
    base.errorCode = pictures::kUnableToCreateDestination;
    return nullptr;
  }
  ChannelJob job = NewJob(base, width, height);
  job.destPixels = resultLock->pixels;
  job.destRowBytes = RowBytesOf(resultLock);
  job.destPad = PadOf(resultLock, width);
  job.redPicturePixels = (*lockOf[0])->pixels;
  job.redPictureRowBytes = RowBytesOf(*lockOf[0]);
  job.greenPicturePixels = (*lockOf[1])->pixels;
  job.greenPictureRowBytes = RowBytesOf(*lockOf[1]);
  job.bluePicturePixels = (*lockOf[2])->pixels;
  job.bluePictureRowBytes = RowBytesOf(*lockOf[2]);
  Run(base, job, CombinePicturesWorker);
  return result.release();
}

// The three-picture form, then the alpha picture itself as the result's mask.
Ref CombinePictures4(Ref self, Ref red, Ref green, Ref blue, Ref alpha) noexcept {
  Ref result = CombinePictures3(self, red, green, blue);
  if (result != nullptr) pictures::SetPictureMask(result, alpha);
  return result;
}

void Construct(Ref self) noexcept {
  *Data(self) = MixerData{};
}
void Destruct(Ref self) noexcept {
  ReleaseAll(*Data(self));
}

hostbind::PropertyRecord gProperties[] = {
    hostbind::StoredReadOnly("RedChannel", "ImageChannel", offsetof(MixerData, redChannel)),
    hostbind::StoredReadOnly("GreenChannel", "ImageChannel", offsetof(MixerData, greenChannel)),
    hostbind::StoredReadOnly("BlueChannel", "ImageChannel", offsetof(MixerData, blueChannel)),
    hostbind::StoredReadOnly("AlphaChannel", "ImageChannel", offsetof(MixerData, alphaChannel)),
    hostbind::StoredReadOnly("RedChannelPicture", "Picture", offsetof(MixerData, redPicture)),
    hostbind::StoredReadOnly("GreenChannelPicture", "Picture", offsetof(MixerData, greenPicture)),
    hostbind::StoredReadOnly("BlueChannelPicture", "Picture", offsetof(MixerData, bluePicture)),
    hostbind::StoredReadOnly("AlphaChannePicture", "Picture", offsetof(MixerData, alphaPicture)),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(ExtractChannels),
     .declaration = "ExtractChannels(source as Picture,flags as Integer)"},
    {.handler = HandlerOf(CombineChannels3),
     .declaration = "CombineChannels(red as ImageChannel,green as ImageChannel,blue as "
                    "ImageChannel) as Picture"},
    {.handler = HandlerOf(CombinePictures3),
     .declaration = "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture"},
    {.handler = HandlerOf(CombineChannels4),
     .declaration = "CombineChannels(red as ImageChannel,green as ImageChannel,blue as "
                    "ImageChannel,alpha as ImageChannel) as Picture"},
    {.handler = HandlerOf(CombinePictures4),
     .declaration = "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as "
                    "Picture) as Picture"},
};

// The ExtractChannels flags. "PICTURE_COLORS = &70" is registered as it has
// always been written, without the "h"; the host reads it as it does.
hostbind::ConstantRecord gConstants[] = {
    {"CHANNEL_RED = &h1"},    {"CHANNEL_GREEN = &h2"},  {"CHANNEL_BLUE = &h4"},
    {"CHANNEL_ALPHA = &h8"},  {"CHANNEL_COLORS = &h7"}, {"CHANNEL_ALL = &hF"},
    {"PICTURE_RED = &h10"},   {"PICTURE_GREEN = &h20"}, {"PICTURE_BLUE = &h40"},
    {"PICTURE_ALPHA = &h80"}, {"PICTURE_COLORS = &70"}, {"PICTURE_ALL = &hF0"},
};

}  // namespace

hostbind::ClassRecord gMixerClass = {
    .version = hostbind::kRecordVersion,
    .name = "ImageChannelMixer",
    .superName = "MPImageFilter",
    .dataSize = sizeof(MixerData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "",
    .constants = gConstants,
    .constantCount = hostbind::CountOf(gConstants),
};

}  // namespace lumamix
