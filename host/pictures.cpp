#include "host/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/calls.h"
#include "hostbind/win32_memory.h"

namespace host {
namespace {

using hostbind::ClassRecord;
using hostbind::HandlerOf;
using hostbind::MethodRecord;
using hostbind::PictureDescription;
using hostbind::PropertyRecord;
namespace win32 = hostbind::win32;

constexpr int32_t kPackedKind = 1;

[[noreturn]] void Fatal(const char* message) {
  std::fprintf(stderr, "host: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

bool SupportedDepth(int32_t depth) {
  return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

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

// A picture's pixels and their handles. The Windows build hands out real
// global memory and DIB sections; elsewhere the handles have the form the
// library side's GlobalLock and GetObjectA expect (hostbind/win32_memory.h).
class PictureStore {
 public:
  PictureStore(int32_t width, int32_t height, int32_t depth, PictureStorage storage, bool bottomUp)
      : width_(width), height_(height), depth_(depth), storage_(storage), bottomUp_(bottomUp) {
    CreateDeadHandle();
    if (width <= 0 || height <= 0) return;  // no pixels
    rowBytes_ = ((width * depth + 31) / 32) * 4;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes_) * static_cast<uint32_t>(height);
    const win32::BITMAPINFOHEADER header = HeaderFor(width, height, depth, bottomUp, imageBytes);
    if (storage == PictureStorage::DibSection)
      CreateDibSection(header);
    else
      CreatePacked(header);
    if (pixels_ != nullptr) std::memset(pixels_, 0xFF, imageBytes);
  }

  ~PictureStore() {
#if defined(_WIN32)
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (global_ != nullptr) GlobalFree(global_);
    if (dead_ != nullptr) GlobalFree(dead_);
#endif
  }

  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  bool HasPixels() const {
    return pixels_ != nullptr;
  }
  bool IsDibSection() const {
    return storage_ == PictureStorage::DibSection && HasPixels() && !failLocking_;
  }

  void Describe(PictureDescription& description) const {
    std::memset(&description, 0, sizeof description);
    description.width = width_;
    description.height = height_;
    const int32_t packedKind = storage_ == PictureStorage::PackedBitmapKind0 ? 0 : kPackedKind;
    if (!HasPixels() || failLocking_) {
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

  PictureView View() const {
    PictureView view;
    view.firstStoredRow = pixels_;
    view.rowBytes = rowBytes_;
    view.width = width_;
    view.height = height_;
    view.depth = depth_;
    view.bottomUp = bottomUp_;
    return view;
  }

  // GlobalLock calls still held on this picture's memory.
  size_t MemoryLocks() const {
#if defined(_WIN32)
    size_t locks = 0;
    for (HGLOBAL handle : {global_, dead_})
      if (handle != nullptr) locks += GlobalFlags(handle) & GMEM_LOCKCOUNT;
    return locks;
#else
    return static_cast<size_t>(global_.lockCount + dead_.lockCount);
#endif
  }

  void FailLocking() {
    failLocking_ = true;
  }
  int32_t& DescriptionLocks() {
    return descriptionLocks_;
  }

 private:
#if defined(_WIN32)
  void CreateDibSection(const win32::BITMAPINFOHEADER& header) {
    // 8-bit pictures are grey levels: a grey colour table.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[256];
    } info{};
    info.header = header;
    info.header.biSizeImage = 0;
    if (depth_ == 8)
      for (int i = 0; i < 256; ++i)
        info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                               nullptr, 0);
    if (bitmap_ != nullptr) pixels_ = static_cast<uint8_t*>(bits);
  }
  void CreatePacked(const win32::BITMAPINFOHEADER& header) {
    global_ = GlobalAlloc(GMEM_MOVEABLE, sizeof header + header.biSizeImage);
    if (global_ == nullptr) return;
    // Moveable memory that is never reallocated keeps its address.
    auto* memory = static_cast<uint8_t*>(GlobalLock(global_));
    std::memcpy(memory, &header, sizeof header);
    pixels_ = memory + sizeof header;
    GlobalUnlock(global_);
  }
  // A discarded block: GlobalLock gives null.
  void CreateDeadHandle() {
    dead_ = GlobalAlloc(GMEM_MOVEABLE, 0);
  }
  void* DeadHandle() const {
    return dead_;
  }
  void* BitmapHandle() const {
    return bitmap_;
  }
  void* GlobalHandle() const {
    return global_;
  }

  HBITMAP bitmap_ = nullptr;
  HGLOBAL global_ = nullptr;
  HGLOBAL dead_ = nullptr;
#else
  void CreateDibSection(const win32::BITMAPINFOHEADER& header) {
    memory_ = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(header.biSizeImage, 1));
    pixels_ = memory_.get();
    dib_.dsBm.bmWidth = width_;
    dib_.dsBm.bmHeight = height_;
    dib_.dsBm.bmWidthBytes = rowBytes_;
    dib_.dsBm.bmPlanes = 1;
    dib_.dsBm.bmBitsPixel = static_cast<uint16_t>(depth_);
    dib_.dsBm.bmBits = pixels_;
    dib_.dsBmih = header;
  }
  void CreatePacked(const win32::BITMAPINFOHEADER& header) {
    memory_ = std::make_unique_for_overwrite<uint8_t[]>(sizeof header + header.biSizeImage);
    std::memcpy(memory_.get(), &header, sizeof header);
    pixels_ = memory_.get() + sizeof header;
    global_.data = memory_.get();
  }
  void CreateDeadHandle() {}
  void* DeadHandle() const {
    return const_cast<win32::GlobalMemory*>(&dead_);
  }
  void* BitmapHandle() const {
    return const_cast<win32::DIBSECTION*>(&dib_);
  }
  void* GlobalHandle() const {
    return const_cast<win32::GlobalMemory*>(&global_);
  }

  std::unique_ptr<uint8_t[]> memory_;
  win32::DIBSECTION dib_{};
  win32::GlobalMemory global_{};
  win32::GlobalMemory dead_{};  // data null: GlobalLock gives null
#endif

  int32_t width_, height_, depth_;
  int32_t rowBytes_ = 0;
  PictureStorage storage_;
  bool bottomUp_;
  uint8_t* pixels_ = nullptr;
  bool failLocking_ = false;
  int32_t descriptionLocks_ = 0;
};

// --- "Picture" ---------------------------------------------------------------

struct PictureData {
  PictureStore* store;  // null until the constructor ran
  Ref mask;             // one reference, or nil
};

ClassRecord gPictureClass;
ClassRecord gGraphicsClass;

PictureData* PictureOf(Ref picture) {
  return hostbind::InstanceData<PictureData>(picture, gPictureClass);
}

// The picture's data, or null when ref is not a live picture.
PictureData* LivePicture(Host& host, Ref picture, const char* entry) {
  if (picture == nullptr) return nullptr;
  host.CheckLive(picture, entry);
  const ClassInfo* cls = host.ClassOf(picture);
  if (cls == nullptr || cls->record != &gPictureClass) return nullptr;
  return PictureOf(picture);
}

// Constructing again replaces the pixels; sizes below 1 or depths other than
// 8, 16, 24 and 32 leave the picture without pixels (it cannot be locked).
void PictureConstructor(Ref self, int32_t width, int32_t height, int32_t depth) {
  Host& host = Host::Current();
  host.CheckThread("Picture.Constructor");
  PictureData* data = PictureOf(self);
  if (data->store != nullptr && data->store->DescriptionLocks() != 0)
    Fatal("Picture.Constructor on a picture whose description is locked");
  delete data->store;
  data->store = nullptr;
  const bool valid =
      width > 0 && height > 0 && SupportedDepth(depth) && width <= 1 << 16 && height <= 1 << 16;
  const PictureSettings& settings = host.Pictures();
  data->store = valid ? new PictureStore(width, height, depth, settings.storage, settings.bottomUp)
                      : new PictureStore(0, 0, 0, settings.storage, false);
}

void PictureDestructor(Ref self) {
  Host& host = Host::Current();
  PictureData* data = PictureOf(self);
  if (data->store != nullptr) {
    // Locks still held when a picture goes stay in the books.
    host.CountMemoryLock(static_cast<int>(data->store->MemoryLocks()));
    delete data->store;
    data->store = nullptr;
  }
  if (data->mask != nullptr) host.Unlock(std::exchange(data->mask, nullptr));
}

struct GraphicsData {
  Ref target;  // one reference to the picture drawn into
};

GraphicsData* GraphicsOf(Ref graphics) {
  return hostbind::InstanceData<GraphicsData>(graphics, gGraphicsClass);
}

Ref PictureGraphics(Ref self) {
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

void GraphicsDestructor(Ref self) {
  GraphicsData* data = GraphicsOf(self);
  if (data->target != nullptr) Host::Current().Unlock(std::exchange(data->target, nullptr));
}

struct Colour {
  uint8_t blue, green, red, fourth;
};

Colour ReadPixel(const uint8_t* p, int32_t depth) {
  switch (depth) {
    case 8:
      return {p[0], p[0], p[0], 0};
    case 16: {
      const uint32_t v = p[0] | (p[1] << 8);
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
      p[0] = static_cast<uint8_t>((c.red * 77 + c.green * 150 + c.blue * 29) >> 8);
      break;
    case 16: {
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
                 int32_t sy, int32_t w2, int32_t h2) {
  Host& host = Host::Current();
  host.CheckThread("Graphics.DrawPicture");
  PictureData* target = LivePicture(host, GraphicsOf(self)->target, "Graphics.DrawPicture");
  PictureData* source = LivePicture(host, image, "Graphics.DrawPicture");
  if (target == nullptr || source == nullptr || target->store == nullptr ||
      source->store == nullptr)
    return;
  const PictureView to = target->store->View();
  const PictureView from = source->store->View();
  if (to.firstStoredRow == nullptr || from.firstStoredRow == nullptr) return;
  if (w1 == kWholeImage) w1 = from.width;
  if (h1 == kWholeImage) h1 = from.height;
  if (w2 == kWholeImage) w2 = from.width;
  if (h2 == kWholeImage) h2 = from.height;
  if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0) return;
  for (int32_t dy = 0; dy < h1; ++dy) {
    const int64_t ty = static_cast<int64_t>(y) + dy;
    const int64_t fy = sy + static_cast<int64_t>(dy) * h2 / h1;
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

std::vector<ClassRecord*> PictureClassRecords() {
  gGraphicsClass = {.version = hostbind::kRecordVersion,
                    .name = "Graphics",
                    .dataSize = sizeof(GraphicsData),
                    .destructor = HandlerOf(GraphicsDestructor),
                    .methods = gGraphicsMethods,
                    .methodCount = hostbind::CountOf(gGraphicsMethods),
                    .interfaces = ""};
  gPictureClass = {.version = hostbind::kRecordVersion,
                   .name = "Picture",
                   .dataSize = sizeof(PictureData),
                   .destructor = HandlerOf(PictureDestructor),
                   .properties = gPictureProperties,
                   .propertyCount = hostbind::CountOf(gPictureProperties),
                   .methods = gPictureMethods,
                   .methodCount = hostbind::CountOf(gPictureMethods),
                   .interfaces = ""};
  return {&gGraphicsClass, &gPictureClass};
}

size_t PictureMemoryLocks(const ClassInfo& cls, Ref object) {
  if (cls.record != &gPictureClass) return 0;
  const PictureData* data = PictureOf(object);
  return data->store == nullptr ? 0 : data->store->MemoryLocks();
}

Ref NewPicture(int32_t width, int32_t height, int32_t depth) {
  return New("Picture", kPictureConstructor, width, height, depth);
}

PictureView ViewPicture(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "ViewPicture");
  return data == nullptr || data->store == nullptr ? PictureView{} : data->store->View();
}

void FailLockingPicture(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "FailLockingPicture");
  if (data != nullptr && data->store != nullptr) data->store->FailLocking();
}

Ref PeekPictureMask(Ref picture) {
  PictureData* data = LivePicture(Host::Current(), picture, "PeekPictureMask");
  return data == nullptr ? nullptr : data->mask;
}

namespace entries {
namespace {

// Describes a live picture and counts the lock; false for anything else.
bool Describe(const char* entry, Ref picture, PictureDescription* description, bool dibOnly) {
  Host& host = Host::Current();
  host.CheckThread(entry);
  PictureData* data = LivePicture(host, picture, entry);
  if (data == nullptr || data->store == nullptr || description == nullptr) return false;
  if (dibOnly && !data->store->IsDibSection()) return false;
  data->store->Describe(*description);
  ++data->store->DescriptionLocks();
  host.CountDescriptionLock(+1);
  return true;
}

}  // namespace

bool REALLockPictureDescription(Ref picture, PictureDescription* description, int32_t kind) {
  if (kind != hostbind::kDescriptionDibSection) return false;
  return Describe("REALLockPictureDescription", picture, description, true);
}

void lockPictureDescription(Ref picture, PictureDescription* description) {
  if (!Describe("lockPictureDescription", picture, description, false) && description != nullptr)
    std::memset(description, 0, sizeof *description);
}

void unlockPictureDescription(Ref picture) {
  Host& host = Host::Current();
  host.CheckThread("unlockPictureDescription");
  PictureData* data = LivePicture(host, picture, "unlockPictureDescription");
  if (data == nullptr || data->store == nullptr) return;
  if (data->store->DescriptionLocks() == 0)
    Fatal("unlockPictureDescription of a picture whose description is not locked");
  --data->store->DescriptionLocks();
  host.CountDescriptionLock(-1);
}

// The mask with one reference for the caller; with create, a white mask of the
// picture's size is made when it has none.
Ref REALGetPictureMask(Ref picture, bool create) {
  Host& host = Host::Current();
  host.CheckThread("REALGetPictureMask");
  PictureData* data = LivePicture(host, picture, "REALGetPictureMask");
  if (data == nullptr) return nullptr;
  if (data->mask == nullptr && create && data->store != nullptr) {
    const PictureView view = data->store->View();
    if (view.firstStoredRow != nullptr) {
      Ref mask = NewPicture(view.width, view.height, view.depth < 24 ? 24 : view.depth);
      data = PictureOf(picture);
      data->mask = mask;
    }
  }
  if (data->mask != nullptr) host.Lock(data->mask);
  return data->mask;
}

// A mask must be a picture of the picture's size, and not the picture itself;
// anything else is ignored. Nil removes the mask.
void PictureMaskSetter(Ref picture, Ref mask) {
  Host& host = Host::Current();
  host.CheckThread("PictureMaskSetter");
  PictureData* data = LivePicture(host, picture, "PictureMaskSetter");
  if (data == nullptr || mask == picture) return;
  if (mask != nullptr) {
    PictureData* maskData = LivePicture(host, mask, "PictureMaskSetter");
    if (maskData == nullptr || maskData->store == nullptr || data->store == nullptr) return;
    const PictureView a = data->store->View();
    const PictureView b = maskData->store->View();
    if (a.width != b.width || a.height != b.height) return;
    host.Lock(mask);
  }
  Ref old = std::exchange(data->mask, mask);
  if (old != nullptr) host.Unlock(old);
}

}  // namespace entries
}  // namespace host
