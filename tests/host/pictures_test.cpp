// The host's "Picture" and "Graphics" classes and the picture entries, reached
// as a library reaches them: descriptions, GlobalLock / GetObjectA on the
// handles, masks, DrawPicture, and the books of locks.
#include "host/pictures.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "hostbind/win32_memory.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

namespace win32 = hostbind::win32;
using hostbind::PictureDescription;

template <typename Fn>
Fn EntryOf(Host& host, const char* name) {
  auto fn = reinterpret_cast<Fn>(host.Resolve(name));
  if (fn == nullptr) throw CallError(std::string("unresolved ") + name);
  return fn;
}
#define ENTRY(name) EntryOf<hostbind::entry_type::name>(host, #name)

class PicturesTest : public HostTest {
 protected:
  // The header and first stored row a library reaches from a description;
  // GlobalLock is left held for packed bitmaps (the caller unlocks).
  std::pair<win32::BITMAPINFOHEADER, uint8_t*> Reach(const PictureDescription& d) {
    if (d.kind == hostbind::kDescriptionDibSection) {
      win32::DIBSECTION dib{};
      win32::GetObjectA(static_cast<win32::HGDIOBJ>(d.handle), sizeof dib, &dib);
      return {dib.dsBmih, static_cast<uint8_t*>(dib.dsBm.bmBits)};
    }
    auto* memory = static_cast<uint8_t*>(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)));
    if (memory == nullptr) return {{}, nullptr};
    win32::BITMAPINFOHEADER header;
    std::memcpy(&header, memory, sizeof header);
    return {header, memory + sizeof header};
  }
};

TEST_F(PicturesTest, DescriptionsOfEveryStorageDepthAndOrientation) {
  const struct {
    PictureStorage storage;
    int32_t kind;
  } storages[] = {{PictureStorage::DibSection, 7},
                  {PictureStorage::PackedBitmap, 1},
                  {PictureStorage::PackedBitmapKind0, 0}};
  for (const auto& storage : storages) {
    for (int32_t depth : {8, 16, 24, 32}) {
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "kind " << storage.kind << " depth " << depth
                                          << (bottomUp ? " bottom-up" : " top-down"));
        host.Pictures() = {storage.storage, bottomUp};
        Owned picture{NewPicture(3, 5, depth)};
        // A colour at the top-left shows where the first stored row is.
        const PictureView view = ViewPicture(picture.get());
        ASSERT_NE(view.firstStoredRow, nullptr);
        std::memset(view.PixelAt(0, 0), 0x12, depth / 8);

        PictureDescription d{};
        const bool dib = ENTRY(REALLockPictureDescription)(picture.get(), &d, 7);
        EXPECT_EQ(dib, storage.kind == 7);
        if (!dib) ENTRY(lockPictureDescription)(picture.get(), &d);
        EXPECT_EQ(host.GetBooks().lockedDescriptions, 1u);
        EXPECT_EQ(d.kind, storage.kind);
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.height, 5);
        auto [header, pixels] = Reach(d);
        ASSERT_NE(pixels, nullptr);
        // A DIB section's bits start on a page, as Windows's do.
        if (d.kind == 7) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 4096, 0u);
        }
        if (d.kind != 7) {
          EXPECT_EQ(host.GetBooks().lockedMemory, 1u);
        }
        EXPECT_EQ(header.biBitCount, depth);
        const uint32_t rowBytes = ((3 * depth + 31) / 32) * 4;  // padded to 4 bytes
        EXPECT_EQ(header.biSizeImage / 5, rowBytes);
        // DIB sections are made bottom-up and reported so, as on Windows; packed
        // bitmaps keep the order they were made in.
        const bool storedBottomUp = d.kind == 7 || bottomUp;
        EXPECT_EQ(view.bottomUp, storedBottomUp);
        EXPECT_EQ(header.biHeight, storedBottomUp ? 5 : -5);
        EXPECT_EQ(pixels, view.firstStoredRow);
        EXPECT_EQ(pixels[storedBottomUp ? 4 * rowBytes : 0], 0x12);
        EXPECT_EQ(pixels[rowBytes - 1], 0xFF);  // new pictures are white, padding included
        if (d.kind != 7) win32::GlobalUnlock(static_cast<win32::HGLOBAL>(d.handle));
        ENTRY(unlockPictureDescription)(picture.get());
      }
    }
  }
}

TEST_F(PicturesTest, BooksCountLocksUntilReleasedEvenWhenThePictureGoes) {
  host.Pictures().storage = PictureStorage::PackedBitmap;
  Ref picture = NewPicture(2, 2, 24);
  PictureDescription d{};
  ENTRY(lockPictureDescription)(picture, &d);
  ENTRY(lockPictureDescription)(picture, &d);  // nested locks count twice
  ASSERT_NE(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
  EXPECT_EQ(host.GetBooks().lockedDescriptions, 2u);
  EXPECT_EQ(host.GetBooks().lockedMemory, 1u);
  ENTRY(unlockPictureDescription)(picture);
  EXPECT_EQ(host.GetBooks().lockedDescriptions, 1u);
  ENTRY(REALUnlockObject)(picture);  // freed with a lock of each kind held
  const Books books = host.GetBooks();
  EXPECT_EQ(books.lockedDescriptions, 1u);
  EXPECT_EQ(books.lockedMemory, 1u);
  EXPECT_FALSE(books.Balanced());
  RestartHost();  // a fresh host for TearDown's check
}

// OwnTime grows with the host's own work (making and freeing pixels and
// strings) and with nothing else a library does to a picture.
TEST_F(PicturesTest, OwnTimeCountsMakingAndFreeingPixelsAndStrings) {
  const auto start = host.OwnTime();
  Ref picture = NewPicture(1024, 1024, 32);
  const auto made = host.OwnTime();
  EXPECT_GT(made, start);
  PictureDescription d{};
  ENTRY(lockPictureDescription)(picture, &d);
  ENTRY(unlockPictureDescription)(picture);
  EXPECT_EQ(host.OwnTime(), made);
  ENTRY(REALUnlockObject)(picture);
  const auto freed = host.OwnTime();
  EXPECT_GT(freed, made);
  Ref string = host.NewString(std::string(1 << 20, 'x'));
  EXPECT_GT(host.OwnTime(), freed);
  host.Unlock(string);
}

TEST_F(PicturesTest, PicturesThatCannotBeLockedOrMade) {
  for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
    host.Pictures().storage = storage;
    Owned picture{NewPicture(4, 4, 32)};
    FailLockingPicture(picture.get());
    PictureDescription d{};
    EXPECT_FALSE(ENTRY(REALLockPictureDescription)(picture.get(), &d, 7));
    ENTRY(lockPictureDescription)(picture.get(), &d);
    EXPECT_NE(d.kind, 7);
    EXPECT_EQ(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
    EXPECT_EQ(host.GetBooks().lockedMemory, 0u);
    ENTRY(unlockPictureDescription)(picture.get());
  }
  for (auto [w, h, depth] : {std::tuple{0, 4, 32}, {4, -1, 24}, {4, 4, 12}}) {
    Owned picture{NewPicture(w, h, depth)};
    EXPECT_EQ(ViewPicture(picture.get()).firstStoredRow, nullptr);
    PictureDescription d{};
    ENTRY(lockPictureDescription)(picture.get(), &d);
    EXPECT_EQ(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
    ENTRY(unlockPictureDescription)(picture.get());
  }
  host.FailCreating("Picture");
  EXPECT_EQ(ENTRY(CreateInstance)(ENTRY(pluginObjectType)("Picture")), nullptr);
}

// Sizes are computed in 64 bits: pixels that a 32-bit biSizeImage cannot hold
// leave the picture without pixels instead of a short buffer.
TEST_F(PicturesTest, PicturesTooLargeForTheirHeaderHaveNoPixels) {
  for (auto [w, h, depth] : {std::tuple{32768, 32768, 32}, {65536, 65536, 8}, {65536, 32768, 24}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h << " x " << depth);
    for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
      host.Pictures().storage = storage;
      Owned picture{NewPicture(w, h, depth)};
      ASSERT_NE(picture.get(), nullptr);
      EXPECT_EQ(ViewPicture(picture.get()).firstStoredRow, nullptr);
      PictureDescription d{};
      EXPECT_FALSE(ENTRY(REALLockPictureDescription)(picture.get(), &d, 7));
      ENTRY(lockPictureDescription)(picture.get(), &d);
      EXPECT_EQ(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
      ENTRY(unlockPictureDescription)(picture.get());
      // Nothing reads or writes beyond the pixels that are not there.
      Owned small{NewPicture(4, 4, 32)};
      Owned graphics{Get<Ref>(picture.get(), "Graphics")};
      Call(graphics.get(), kDrawPicture, small.get(), w - 2, h - 2, kWholeImage, kWholeImage, 0, 0,
           kWholeImage, kWholeImage);
    }
  }
}

// A failed allocation leaves the picture without pixels; a failed lock describes
// memory that cannot be locked. Only the chosen one fails.
TEST_F(PicturesTest, TheNthPictureOrLockFails) {
  host.FailAllocation(4);  // object, pixels, object, *pixels*
  Owned first{NewPicture(4, 4, 32)};
  Owned second{NewPicture(4, 4, 32)};
  Owned third{NewPicture(4, 4, 32)};
  ASSERT_NE(second.get(), nullptr);
  EXPECT_NE(ViewPicture(first.get()).firstStoredRow, nullptr);
  EXPECT_EQ(ViewPicture(second.get()).firstStoredRow, nullptr);
  EXPECT_NE(ViewPicture(third.get()).firstStoredRow, nullptr);
  host.FailAllocation(1);
  EXPECT_EQ(NewPicture(4, 4, 32), nullptr);

  host.FailLock(2);
  PictureDescription d{};
  EXPECT_TRUE(ENTRY(REALLockPictureDescription)(first.get(), &d, 7));
  EXPECT_FALSE(ENTRY(REALLockPictureDescription)(first.get(), &d, 7));
  EXPECT_TRUE(ENTRY(REALLockPictureDescription)(first.get(), &d, 7));
  ENTRY(unlockPictureDescription)(first.get());
  ENTRY(unlockPictureDescription)(first.get());
  host.FailLock(1);
  ENTRY(lockPictureDescription)(first.get(), &d);
  EXPECT_EQ(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
  ENTRY(unlockPictureDescription)(first.get());
  // A library's fallback right after a failed DIB-section lock is the same attempt.
  host.FailLock(1);
  EXPECT_FALSE(ENTRY(REALLockPictureDescription)(first.get(), &d, 7));
  ENTRY(lockPictureDescription)(first.get(), &d);
  EXPECT_EQ(win32::GlobalLock(static_cast<win32::HGLOBAL>(d.handle)), nullptr);
  ENTRY(unlockPictureDescription)(first.get());
  ENTRY(lockPictureDescription)(first.get(), &d);
  EXPECT_EQ(d.kind, 7);
  ENTRY(unlockPictureDescription)(first.get());
}

TEST_F(PicturesTest, MasksArePicturesOfTheSameSizeWithReferences) {
  Owned picture{NewPicture(4, 3, 32)};
  EXPECT_EQ(ENTRY(REALGetPictureMask)(picture.get(), false), nullptr);
  Owned mask{NewPicture(4, 3, 24)};
  ENTRY(PictureMaskSetter)(picture.get(), mask.get());
  EXPECT_EQ(host.RefCount(mask.get()), 2);
  Owned got{ENTRY(REALGetPictureMask)(picture.get(), false)};
  EXPECT_EQ(got.get(), mask.get());
  EXPECT_EQ(host.RefCount(mask.get()), 3);

  Owned wrongSize{NewPicture(3, 3, 24)};
  ENTRY(PictureMaskSetter)(picture.get(), wrongSize.get());  // ignored
  ENTRY(PictureMaskSetter)(picture.get(), picture.get());    // ignored
  EXPECT_EQ(PeekPictureMask(picture.get()), mask.get());
  ENTRY(PictureMaskSetter)(picture.get(), nullptr);
  EXPECT_EQ(host.RefCount(mask.get()), 2);

  Owned made{ENTRY(REALGetPictureMask)(picture.get(), true)};
  ASSERT_NE(made.get(), nullptr);
  EXPECT_EQ(ViewPicture(made.get()).width, 4);
  EXPECT_EQ(ViewPicture(made.get()).height, 3);
}

TEST_F(PicturesTest, DrawPictureConvertsDepthsAndReadsMinus10000AsTheWholeImage) {
  host.Pictures().bottomUp = true;
  Owned source{NewPicture(3, 2, 32)};
  const PictureView from = ViewPicture(source.get());
  const uint8_t colours[6][4] = {{0, 0, 0, 9},   {255, 0, 0, 9}, {0, 255, 0, 9},
                                 {0, 0, 255, 9}, {8, 16, 24, 9}, {200, 100, 50, 9}};
  for (int i = 0; i < 6; ++i) std::memcpy(from.PixelAt(i % 3, i / 3), colours[i], 4);

  host.Pictures().bottomUp = false;
  for (int32_t depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    Owned target{NewPicture(3, 2, depth)};
    Ref graphics = nullptr;
    ASSERT_TRUE(ENTRY(REALGetPropValueObject)(target.get(), "Graphics", &graphics));
    Owned owned{graphics};
    Call(graphics, kDrawPicture, source.get(), 0, 0, kWholeImage, kWholeImage, 0, 0, kWholeImage,
         kWholeImage);
    const PictureView to = ViewPicture(target.get());
    for (int i = 0; i < 6; ++i) {
      const uint8_t* p = to.PixelAt(i % 3, i / 3);
      const uint8_t* c = colours[i];
      if (depth >= 24) {
        EXPECT_EQ(std::memcmp(p, c, 3), 0) << i;
      } else if (depth == 16) {
        const int v = p[0] | (p[1] << 8);
        EXPECT_EQ(v, (c[0] >> 3) | ((c[1] >> 3) << 5) | ((c[2] >> 3) << 10)) << i;
      } else {
        EXPECT_EQ(p[0], (c[2] * 77 + c[1] * 150 + c[0] * 29) >> 8) << i;
      }
    }
    if (depth == 32) {
      EXPECT_EQ(to.PixelAt(0, 0)[3], 9);
    }
  }

  // A part, scaled and placed; what falls outside the target is left out.
  Owned target{NewPicture(4, 4, 24)};
  Owned graphics{Get<Ref>(target.get(), "Graphics")};
  Call(graphics.get(), kDrawPicture, source.get(), 2, 1, 4, 4, 1, 0, 2, 2);
  const PictureView to = ViewPicture(target.get());
  EXPECT_EQ(to.PixelAt(2, 1)[0], 255);  // source (1, 0)
  EXPECT_EQ(to.PixelAt(3, 1)[0], 255);  // doubled
  EXPECT_EQ(to.PixelAt(2, 3)[0], 8);    // source (1, 1)
  EXPECT_EQ(to.PixelAt(1, 1)[0], 0xFF);
  EXPECT_EQ(to.PixelAt(0, 0)[1], 0xFF);
}

}  // namespace
}  // namespace host
