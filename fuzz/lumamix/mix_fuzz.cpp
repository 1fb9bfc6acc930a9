// "ImageChannel" and "ImageChannelMixer" driven through our host: extraction with
// any flags from pictures of every depth and storage, with and without masks;
// channels of any size made directly, written through GetData, and combined in
// every form with nil and mismatched arguments; channel pictures combined back.
// A shadow copy of every channel's bytes is the reference for every result, and
// the books are checked after every input.
#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hostbind/layout.h"

namespace {

using fuzz::Input;
using host::Ref;

constexpr const char* kConstruct = "Constructor(width as Integer,height as Integer)";
constexpr const char* kGetData = "GetData() as UInt8()";
constexpr const char* kExtract = "ExtractChannels(source as Picture,flags as Integer)";
constexpr const char* kCombine3 =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture";
constexpr const char* kCombine4 =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as "
    "ImageChannel) as Picture";
constexpr const char* kPictures3 =
    "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture";
constexpr const char* kPictures4 =
    "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture";
// The index is also the bit of flags that asks for the property in Extract: 0 to 3 are channels, 4
// to 6 grey pictures of red, green and blue, 7 the source's mask. Reordering the names breaks the
// byte offsets computed from i there.
constexpr const char* kProperties[8] = {
    "RedChannel",        "GreenChannel",        "BlueChannel",        "AlphaChannel",
    "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture", "AlphaChannePicture"};
// The model expects kIllegalInput for a nil source, for red, green and blue all nil, and for sizes
// that differ; kInvalidSource for a picture that is not 32-bit or cannot be locked.
constexpr int32_t kNoError = 0, kInvalidSource = 2, kIllegalInput = 4;

// A channel and what it must hold.
struct Channel {
  host::Owned ref;
  int32_t width = 0, height = 0;
  // One byte per pixel without row padding: pixel x,y is at y * width + x. Both sides are at least
  // 1, so it is not empty once the channel is in State.
  std::vector<uint8_t> bytes;
};

struct Picture {
  host::Owned ref;
  bool unlockable = false;
};

struct State {
  host::Host& h;
  Input& in;
  fuzz::Bits& bits;
  host::Owned mixer;
  std::vector<Channel> channels;
  std::vector<Picture> pictures;
  // Compared by identity only. The pointers are not followed, since nothing here keeps their
  // objects alive.
  std::array<Ref, 8> properties{};  // what the mixer's properties must be (no reference)
};

// Copies the array's storage before the owned reference goes, so the result stays valid and does
// not follow later writes to the channel.
std::vector<uint8_t> ArrayBytes(Ref channel) {
  host::Owned array{host::Call<Ref>(channel, kGetData)};
  FUZZ_CHECK(array, "channel without an array");
  const auto* storage = static_cast<const uint8_t*>(hostbind::ArrayStorage(array.get()));
  return {storage, storage + hostbind::ArrayCount(array.get())};
}

void ExpectChannel(const Channel& c) {
  FUZZ_CHECK(host::Get<int32_t>(c.ref.get(), "Width") == c.width &&
                 host::Get<int32_t>(c.ref.get(), "Height") == c.height,
             "channel's size");
  FUZZ_CHECK(ArrayBytes(c.ref.get()) == c.bytes, "channel's bytes differ from the shadow");
}

void NewChannel(State& s) {
  const int32_t w = s.in.Range(-3, 12), hgt = s.in.Range(-3, 12);
  Channel c;
  c.ref = host::Owned{host::New("ImageChannel", kConstruct, w, hgt)};
  // A side below 1 must come out as 1: asking for -3 by 5 gives a 1 by 5 channel with five zero
  // bytes.
  c.width = w < 1 ? 1 : w;
  c.height = hgt < 1 ? 1 : hgt;
  c.bytes.assign(static_cast<size_t>(c.width) * c.height, 0);
  ExpectChannel(c);
  s.channels.push_back(std::move(c));
}

// A program writes into a channel through the array GetData hands out.
void WriteChannel(State& s) {
  if (s.channels.empty()) return;
  Channel& c = s.channels[s.in.Byte() % s.channels.size()];
  host::Owned array{host::Call<Ref>(c.ref.get(), kGetData)};
  auto* storage = static_cast<uint8_t*>(hostbind::ArrayStorage(array.get()));
  for (int n = s.in.Range(1, 8); n > 0; --n) {
    // size() is at least 1, so the remainder is defined. An extracted channel can have up to 24 *
    // 24 = 576 bytes, of which only the first 256 are reached.
    const size_t i = s.in.Range(0, 255) % c.bytes.size();
    // One generated byte goes to both the live array and the shadow. A later ExpectChannel or
    // CombineChannels fails if the array was a copy instead of the channel's own storage.
    c.bytes[i] = storage[i] = s.bits.Next();
  }
}

// The storage is a setting of the host, so it has to be chosen before RandomPicture makes the
// picture. It stays in force until the next ChooseStorage.
Picture NewPicture(State& s, int32_t w, int32_t hgt, int32_t depth) {
  fuzz::ChooseStorage(s.h, s.in);
  Picture p;
  p.ref = host::Owned{fuzz::RandomPicture(w, hgt, depth, s.bits)};
  if (s.in.Byte() % 24 == 0) {
    host::FailLockingPicture(p.ref.get());
    p.unlockable = true;
  }
  return p;
}

int32_t ErrorCode(State& s) {
  return host::Get<int32_t>(s.mixer.get(), "ErrorCode");
}

// Extract calls it after a refused source: a failed extraction must leave the results of the last
// successful one in place, down to the same objects.
void ExpectProperties(State& s) {
  for (int i = 0; i < 8; ++i) {
    host::Owned value{host::Get<Ref>(s.mixer.get(), kProperties[i])};
    FUZZ_CHECK(value.get() == s.properties[i], "mixer property %s", kProperties[i]);
  }
}

// Makes a source and perhaps a mask, predicts the ErrorCode, then compares the eight properties
// with the source's bytes. Channels and grey pictures that pass go into the state, so later
// combine steps work on the mixer's own output as well as on objects made directly.
void Extract(State& s) {
  const int32_t w = s.in.Range(1, 24), hgt = s.in.Range(1, 24);
  Picture source = NewPicture(s, w, hgt, s.in.Bool() ? 32 : fuzz::Depth(s.in));
  host::Owned mask;
  bool maskKnown = false;  // a 32-bit mask that is read as it is, not copied
  if (s.in.Bool()) {
    fuzz::ChooseStorage(s.h, s.in);
    const int32_t depth = s.in.Bool() ? 32 : fuzz::Depth(s.in);
    // Reads the storage just chosen for the mask, so it must stand between that ChooseStorage and
    // the next one.
    maskKnown = depth == 32 && s.h.Pictures().storage != host::PictureStorage::PackedBitmapKind0;
    mask = host::Owned{fuzz::RandomPicture(w, hgt, depth, s.bits)};
    fuzz::SetMask(s.h, source.ref.get(), mask.get());
  }
  // Chosen anew once source and mask exist, so a picture made during the call can have another
  // storage than they have.
  fuzz::ChooseStorage(s.h, s.in);
  const bool nilSource = s.in.Byte() % 32 == 0;
  // One time in four the upper 24 bits are filled too. The expectations look at bits 0 to 7 only,
  // so the others must have no effect.
  const int32_t flags = s.in.Byte() % 4 == 0 ? static_cast<int32_t>(s.in.U32()) : s.in.Byte();
  // Zero and negative hints are included. No expected value depends on the hint, so it must not
  // change a result.
  host::Set<int32_t>(s.mixer.get(), "MultiprocessingHint", s.in.Range(-3, 10));
  host::Call(s.mixer.get(), kExtract, nilSource ? nullptr : source.ref.get(), flags);
  const host::PictureView sv = host::ViewPicture(source.ref.get());
  // Nil is tested first, so a nil source gives kIllegalInput even when the picture made for this
  // step is unlockable. Flags play no part: a 24-bit source is refused even with flags 0.
  const int32_t want = nilSource                             ? kIllegalInput
                       : source.unlockable || sv.depth != 32 ? kInvalidSource
                                                             : kNoError;
  FUZZ_CHECK(ErrorCode(s) == want, "extract: ErrorCode %d, expected %d", ErrorCode(s), want);
  if (want != kNoError) {
    ExpectProperties(s);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    host::Owned value{host::Get<Ref>(s.mixer.get(), kProperties[i])};
    // Taken before value is moved into a channel or picture below, after which value no longer
    // holds it.
    s.properties[i] = value.get();
    // With flags 0x41, bits 0 and 6 are set: RedChannel and BlueChannelPicture must be there and
    // the other six nil.
    const bool set = (flags >> i) & 1;
    if (i == 7) {
      // The property must be the very mask object set on the source, not a copy. Without a mask it
      // is nil even when bit 7 is set.
      FUZZ_CHECK(value.get() == (set ? mask.get() : nullptr), "extract: AlphaChannePicture");
      continue;
    }
    // Bit 3 must give a channel even when the source has no mask.
    FUZZ_CHECK((value.get() != nullptr) == set, "extract: %s set %d", kProperties[i], set);
    if (!set) continue;
    if (i < 4) {
      Channel c;
      c.ref = std::move(value);
      c.width = w;
      c.height = hgt;
      c.bytes.resize(static_cast<size_t>(w) * hgt);
      for (int32_t y = 0; y < hgt; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const size_t at = static_cast<size_t>(y) * w + x;
          // Pixels are stored blue, green, red, fourth byte, so 2 - i picks the colour: green (i =
          // 1) of pixel x = 3 is byte 13. Alpha is byte 1 of the mask's pixel; the mask's bytes
          // are random, so reading another byte would show.
          if (i < 3)
            c.bytes[at] = sv.StoredRow(y)[x * 4 + 2 - i];
          else if (maskKnown)
            c.bytes[at] = host::ViewPicture(mask.get()).StoredRow(y)[x * 4 + 1];
        }
      if (i == 3 && !maskKnown) {
        // The alpha of a copied mask, or the new array's content: taken as it is.
        FUZZ_CHECK(ArrayBytes(c.ref.get()).size() == c.bytes.size(), "alpha channel's size");
        // From here the shadow is what the object itself showed, so later checks prove only that
        // the content stays as it was or follows WriteChannel.
        c.bytes = ArrayBytes(c.ref.get());
      }
      ExpectChannel(c);
      s.channels.push_back(std::move(c));
    } else {
      const host::PictureView pv = host::ViewPicture(value.get());
      FUZZ_CHECK(pv.width == w && pv.height == hgt && pv.depth == 32, "channel picture's size");
      for (int32_t y = 0; y < hgt; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = pv.StoredRow(y) + x * 4;
          // i - 4 maps 4, 5, 6 to the offsets 2, 1, 0 of red, green and blue. That one value must
          // fill all three colour bytes of the grey pixel.
          const uint8_t v = sv.StoredRow(y)[x * 4 + 2 - (i - 4)];
          FUZZ_CHECK(p[0] == v && p[1] == v && p[2] == v && p[3] == 0xFF,
                     "channel picture %d pixel %d,%d", i, x, y);
        }
      s.pictures.push_back({std::move(value), false});
    }
  }
}

// Red, green and blue with nil arguments replaced by the first given.
template <typename T>
bool Substitute(T*& r, T*& g, T*& b) {
  // The caller's own pointers change, so its later checks use the substituted inputs. With only
  // green given, all three become green. When it returns false they are all still nil and must not
  // be followed.
  T* first = r != nullptr ? r : g != nullptr ? g : b;
  if (first == nullptr) return false;
  if (r == nullptr) r = first;
  if (g == nullptr) g = first;
  if (b == nullptr) b = first;
  return true;
}

void CombineChannels(State& s) {
  auto pick = [&]() -> Channel* {
    // The two extra values mean nil: with 3 channels, 0 to 2 pick one and 3 or 4 give nil; with
    // none, every pick is nil. The same channel may be picked more than once.
    const int i = s.in.Byte() % (s.channels.size() + 2);
    return i < static_cast<int>(s.channels.size()) ? &s.channels[i] : nullptr;
  };
  Channel *r = pick(), *g = pick(), *b = pick(), *a = nullptr;
  const bool four = s.in.Bool();
  if (four) a = pick();
  auto refOf = [](Channel* c) { return c == nullptr ? nullptr : c->ref.get(); };
  host::Set<int32_t>(s.mixer.get(), "MultiprocessingHint", s.in.Range(-3, 10));
  // The call comes before Substitute, so the mixer receives the nil arguments and has to replace
  // them itself.
  Ref result =
      four ? host::Call<Ref>(s.mixer.get(), kCombine4, refOf(r), refOf(g), refOf(b), refOf(a))
           : host::Call<Ref>(s.mixer.get(), kCombine3, refOf(r), refOf(g), refOf(b));
  host::Owned owned{result};
  int32_t want = kNoError;
  if (!Substitute(r, g, b)) {
    want = kIllegalInput;
  } else {
    // Alpha has no substitute: nil is allowed and skipped here, but a given one must have red's
    // size.
    for (Channel* c : {g, b, a})
      if (c != nullptr && (c->width != r->width || c->height != r->height)) want = kIllegalInput;
  }
  FUZZ_CHECK(ErrorCode(s) == want, "combine channels: ErrorCode %d, expected %d", ErrorCode(s),
             want);
  if (want != kNoError) {
    FUZZ_CHECK(result == nullptr, "combine channels: a picture with an error");
    return;
  }
  FUZZ_CHECK(result != nullptr, "combine channels: nil without an error");
  const host::PictureView v = host::ViewPicture(result);
  FUZZ_CHECK(v.width == r->width && v.height == r->height && v.depth == 32, "combined size");
  const Ref mask = host::PeekPictureMask(result);
  // The form with four arguments and a nil alpha must give a picture without a mask, like the form
  // with three.
  FUZZ_CHECK((mask != nullptr) == (a != nullptr), "combined picture's mask");
  const host::PictureView mv = mask ? host::ViewPicture(mask) : host::PictureView{};
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x) {
      const size_t i = static_cast<size_t>(y) * v.width + x;
      const uint8_t* p = v.StoredRow(y) + x * 4;
      FUZZ_CHECK(p[2] == r->bytes[i] && p[1] == g->bytes[i] && p[0] == b->bytes[i] && p[3] == 0xFF,
                 "combined pixel %d,%d", x, y);
      // The mask repeats the alpha value in its three colour bytes; its fourth byte is left
      // unchecked.
      if (a != nullptr) {
        const uint8_t* m = mv.StoredRow(y) + x * 4;
        FUZZ_CHECK(m[0] == a->bytes[i] && m[1] == a->bytes[i] && m[2] == a->bytes[i],
                   "combined mask pixel %d,%d", x, y);
      }
    }
}

void CombinePictures(State& s) {
  // Now and then a picture of another size or depth among the channel pictures.
  if (s.pictures.empty() || s.in.Byte() % 4 == 0) {
    // Added before any pick, because push_back may move the elements and leave the picked pointers
    // dangling.
    s.pictures.push_back(
        NewPicture(s, s.in.Range(1, 12), s.in.Range(1, 12), s.in.Bool() ? 32 : fuzz::Depth(s.in)));
  }
  auto pick = [&]() -> Picture* {
    const int i = s.in.Byte() % (s.pictures.size() + 2);
    return i < static_cast<int>(s.pictures.size()) ? &s.pictures[i] : nullptr;
  };
  Picture *r = pick(), *g = pick(), *b = pick(), *a = nullptr;
  const bool four = s.in.Bool();
  if (four) a = pick();
  auto refOf = [](Picture* p) { return p == nullptr ? nullptr : p->ref.get(); };
  Ref result =
      four ? host::Call<Ref>(s.mixer.get(), kPictures4, refOf(r), refOf(g), refOf(b), refOf(a))
           : host::Call<Ref>(s.mixer.get(), kPictures3, refOf(r), refOf(g), refOf(b));
  host::Owned owned{result};
  int32_t want = kNoError;
  if (!Substitute(r, g, b)) {
    want = kIllegalInput;
  } else {
    // Inputs that are not 32-bit pictures, or cannot be locked, are refused
    // before their sizes are compared.
    for (Picture* p : {r, g, b})
      if (p->unlockable || host::ViewPicture(p->ref.get()).depth != 32) want = kInvalidSource;
    // A 24-bit picture of another size therefore expects kInvalidSource, not kIllegalInput. Alpha
    // is in neither test: its depth, size or failing lock must not cause an error.
    if (want == kNoError) {
      const host::PictureView rv = host::ViewPicture(r->ref.get());
      for (Picture* p : {g, b}) {
        const host::PictureView pv = host::ViewPicture(p->ref.get());
        if (pv.width != rv.width || pv.height != rv.height) want = kIllegalInput;
      }
    }
  }
  FUZZ_CHECK(ErrorCode(s) == want, "combine pictures: ErrorCode %d, expected %d", ErrorCode(s),
             want);
  if (want != kNoError) {
    FUZZ_CHECK(result == nullptr, "combine pictures: a picture with an error");
    return;
  }
  FUZZ_CHECK(result != nullptr, "combine pictures: nil without an error");
  // The alpha picture itself becomes the mask; our host takes a mask only of its
  // picture's size.
  const host::PictureView v0 = host::ViewPicture(result);
  const host::PictureView av = a == nullptr ? host::PictureView{} : host::ViewPicture(a->ref.get());
  // An 8 by 8 alpha picture with a 12 by 8 result expects no mask, yet still kNoError and a
  // finished picture.
  const bool masked = a != nullptr && av.width == v0.width && av.height == v0.height;
  FUZZ_CHECK(host::PeekPictureMask(result) == (masked ? a->ref.get() : nullptr),
             "combine pictures: the alpha picture is not the mask");
  const host::PictureView v = host::ViewPicture(result), rv = host::ViewPicture(r->ref.get()),
                          gv = host::ViewPicture(g->ref.get()),
                          bv = host::ViewPicture(b->ref.get());
  FUZZ_CHECK(v.width == rv.width && v.height == rv.height && v.depth == 32, "combined size");
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x) {
      const uint8_t* p = v.StoredRow(y) + x * 4;
      // Each input gives its red byte, offset 2, whichever colour it stands for. Grey channel
      // pictures would hide a wrong offset; the random pictures in the list do not.
      FUZZ_CHECK(p[2] == rv.StoredRow(y)[x * 4 + 2] && p[1] == gv.StoredRow(y)[x * 4 + 2] &&
                     p[0] == bv.StoredRow(y)[x * 4 + 2] && p[3] == 0xFF,
                 "combined picture pixel %d,%d", x, y);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"lumatone", "lumamix"});
  Input in(data, size);
  // The seed uses up the first four input bytes, so the choices start at the fifth.
  fuzz::Bits bits(in.U32());
  {
    // The inner scope releases the mixer, channels and pictures before CheckBooks counts what is
    // left; without it each of them would be reported as a leak.
    State s{h, in, bits, host::Owned{host::New("ImageChannelMixer")}, {}, {}, {}};
    for (int calls = 0; calls < 12 && !in.Done(); ++calls, ++fuzz::CallCount()) {
      switch (in.Byte() % 6) {
        case 0:
          Extract(s);
          break;
        case 1:
          NewChannel(s);
          break;
        case 2:
          WriteChannel(s);
          break;
        case 3:
        case 4:
          CombineChannels(s);
          break;
        default:
          CombinePictures(s);
          break;
      }
    }
    // Catches a step that changed a channel it should only have read, even if no later step used
    // that channel.
    for (const Channel& c : s.channels) ExpectChannel(c);
  }
  fuzz::CheckBooks(h);
  return 0;
}
