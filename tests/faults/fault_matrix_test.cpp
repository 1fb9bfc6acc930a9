// The fault matrix: every library under every host fault our host can inject.
//
// For each library, every public method runs as a scenario (its objects and
// input pictures made first, then the one call under test). Each scenario runs
//   - once without faults: its outcome, and how many host allocations and
//     picture description locks the call makes;
//   - once with each of those allocations failing in turn, and once with each of
//     those locks failing in turn;
//   - once with each of its input pictures unlockable;
// and, per library, every host entry is withheld in turn: the library loads
// (registration) and every scenario runs once.
// Every run: no crash, the books balanced afterwards, inputs the call must not
// write left unchanged; under an injected failure the outcome is either the
// fault-free one or the library's own failure (an error code, nil, not valid), never a
// different result. Withheld entries may change results (an operation that does
// nothing); there only crashes, the books and the inputs are checked, and the
// table below lists where a withheld release leaves something held.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The feature test
// sits in a nested #if of its own because a preprocessor without __has_feature could not parse it
// as part of one longer condition.
#define FAULTS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_LSAN 1
#endif
#endif
#if defined(FAULTS_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "host/calls.h"
#include "host/host.h"
#include "host/pictures.h"
#include "hostbind/entries.h"
#include "hostbind/layout.h"

namespace host {
namespace {

// A withheld entry whose absence makes a library's "does nothing" keep
// something held: the library could take a reference or a lock, but cannot give
// it back. Each entry must still show an imbalance (a stale one fails the test).
struct ExpectedImbalance {
  // Compared as text with Library::name, so the two spellings must agree.
  const char* library;
  // Must be spelled as in hostbind::kEntryNames, since the withheld runs take their names from
  // there. A name not in that list is never withheld, shows no imbalance and so fails the check at
  // the end of the test.
  const char* entry;
  // For the reader of the table; the code does not print or compare it.
  const char* reason;
};
// An entry excuses unbalanced books in one case alone: this library running with this entry
// withheld. Runs with a failed allocation, a failed lock or an unlockable input have no withheld
// entry, so they must balance whatever stands here.
constexpr ExpectedImbalance kExpectedImbalances[] = {
    {"lumatone", "unlockPictureDescription",
     "a picture's description is locked for the call and cannot be unlocked"},
    {"lumascale", "unlockPictureDescription",
     "a picture's description is locked for the call and cannot be unlocked"},
    {"lumamix", "unlockPictureDescription",
     "a picture's description is locked for the call and cannot be unlocked"},
    {"lumatone", "REALUnlockObject",
     "new pictures, masks and Graphics objects fetched for the call cannot be dropped"},
    {"lumascale", "REALUnlockObject",
     "the source mask, its copy and the intermediate pictures cannot be dropped"},
    {"lumamix", "REALUnlockObject", "the fetched mask and the channels' arrays cannot be dropped"},
};

// The case being run, printed if the process dies in it.
char gCurrentCase[512];
// Restoring the default action and raising the signal again lets the process still die of the
// original signal, so the caller sees a crash and not a normal exit. The name comes from a fixed
// buffer filled before the run began, so nothing has to be put together here.
void PrintCurrentCase(int signal) {
  std::fprintf(stderr, "\nfault matrix: died in %s\n", gCurrentCase);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Sixteen digits with leading zeros and the closing null fill the 17 characters exactly.
std::string Hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Each byte is mixed in before the multiplication, so the order of the bytes counts as well as
// their values. The arithmetic wraps at 64 bits, and n = 0 gives the starting value without
// reading bytes. The result is compared with other results of this function only, never with a
// stored value.
uint64_t Hash(const uint8_t* bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// A picture's size and pixel bytes, in a form that compares.
std::string Describe(Ref picture) {
  // Nil and a picture without pixels get different texts, so a run that returns one where the
  // clean run returned the other does not pass as the same.
  if (picture == nullptr) return "nil";
  const PictureView v = ViewPicture(picture);
  if (v.firstStoredRow == nullptr) return "no pixels";
  // The hash runs over rowBytes * height, the whole stored rows, so a byte changed beyond the last
  // pixel of a row shows up as well.
  std::string out = std::to_string(v.width) + "x" + std::to_string(v.height) + "x" +
                    std::to_string(v.depth) + ":" +
                    Hex(Hash(v.firstStoredRow, static_cast<size_t>(v.rowBytes) * v.height));
  // The mask is described in the same way as its picture. A call that alters, replaces or drops
  // the mask of a picture therefore changes the picture's text too.
  if (Ref mask = PeekPictureMask(picture)) out += " mask " + Describe(mask);
  return out;
}

// The numeric values matter: they index FaultMatrix::runs_, appear in the case name and fix the
// order of the totals printed at the end. A new kind needs a larger runs_ and a place in that
// printout.
enum class Fault { None, Allocation, Lock, Unlockable, Withheld };

// One trial of one scenario: the fault to inject when the call starts, and what
// the scenario reports.
class Trial {
 public:
  // The meaning of nth depends on the fault. Allocations and locks count from 1, because 0 is what
  // Disarm passes to switch the failure off; for Unlockable it is an index from 0 into inputs_.
  // The other kinds pass 0 and do not use it.
  Trial(Host& host, Fault fault, size_t nth) : host_(host), fault_(fault), nth_(nth) {}

  Host& host() { return host_; }
  // Lets a scenario skip itself when a withheld entry kept the class from being registered.
  bool Has(const char* className) const { return host_.FindClass(className) != nullptr; }

  // A picture the call reads; it may be made unlockable.
  Ref Input(Ref picture) {
    // The order of these calls is the order in which inputs are made unlockable: the first picture
    // registered is nth 0. The reference passed in is taken over by owned_, while inputs_ holds a
    // plain pointer to the same object.
    inputs_.push_back(picture);
    owned_.emplace_back(picture);
    return picture;
  }
  // A value kept until the run ends.
  Ref Keep(Ref value) {
    // Takes over the reference like Input, but the value does not enter inputs_, so no run is made
    // with it unlockable. Masks set on a picture, strings, blocks and channels come through here.
    owned_.emplace_back(value);
    return value;
  }
  // The bytes depend on the seed and the size alone. That is essential: a faulted run happens on
  // another host with newly made pictures, and its description is compared with the one from the
  // clean run.
  Ref RandomPicture(int32_t w, int32_t h, int32_t depth, uint32_t seed) {
    Ref picture = NewPicture(w, h, depth);
    const PictureView v = ViewPicture(picture);
    uint32_t x = seed * 2654435761u + 1;
    // Fills the stored rows to their full width, so no byte that Describe hashes is left to
    // chance. The 64-bit counter keeps rowBytes * h from overflowing an int.
    for (int64_t i = 0; i < int64_t{v.rowBytes} * h; ++i) {
      x = x * 1664525u + 1013904223u;
      v.firstStoredRow[i] = static_cast<uint8_t>(x >> 24);
    }
    // Every random picture becomes an input, so each one made in a scenario adds one run in which
    // it cannot be locked.
    return Input(picture);
  }
  // Attaches a new mask of the picture's own size, in a depth that may differ from the picture's.
  // The pixels are not filled here, and the mask is kept rather than registered as an input.
  Ref WithMask(Ref picture, int32_t depth) {
    const PictureView v = ViewPicture(picture);
    Ref mask = Keep(NewPicture(v.width, v.height, depth));
    entries::PictureMaskSetter(picture, mask);
    return mask;
  }

  // The call under test starts and ends.
  void Arm() {
    // Snapshots of the host's running totals. What the scenario allocated or locked while setting
    // up is subtracted in Disarm, so the counts cover the call under test alone.
    allocationsAtArm_ = host_.Allocations();
    locksAtArm_ = host_.DescriptionLocksMade();
    if (fault_ == Fault::Allocation) host_.FailAllocation(nth_);
    if (fault_ == Fault::Lock) host_.FailLock(nth_);
    // The picture is made unlockable here and not when it is created, because RandomPicture and
    // the "before" descriptions have to read its pixels first.
    if (fault_ == Fault::Unlockable && nth_ < inputs_.size()) FailLockingPicture(inputs_[nth_]);
  }
  // Call this before reading results. Describing an outcome may itself call into the library, and
  // those calls must neither hit the injected failure nor be added to the counts that decide how
  // many faulted runs follow. It switches off the two counted failures and leaves an unlockable
  // picture as it is.
  void Disarm() {
    host_.FailAllocation(0);
    host_.FailLock(0);
    allocations_ = host_.Allocations() - allocationsAtArm_;
    locks_ = host_.DescriptionLocksMade() - locksAtArm_;
  }
  // failed: the library's own failure (error code, nil, not valid); detail: what a
  // successful call gave.
  void Report(bool failed, std::string detail) {
    // The last call wins. Scenarios use this to let ReportEffect judge the error code and then
    // report again with the same failed() and a detail of their own.
    failed_ = failed;
    detail_ = std::move(detail);
  }
  // Adds a failure under the name of the current case and lets the scenario go on, so its objects
  // are still released and the books still get read.
  void Check(bool ok, const std::string& what) {
    if (!ok) ADD_FAILURE() << gCurrentCase << ": " << what;
  }
  // Drops what the run kept, before the books are read.
  void Release() {
    // Must run before GetBooks, or the kept objects would count as still held. The scenario's own
    // Owned locals are gone by then, because its function has returned or thrown.
    for (Owned& o : owned_) o.reset();
    owned_.clear();
  }

  bool failed() const { return failed_; }
  const std::string& detail() const { return detail_; }
  size_t allocations() const { return allocations_; }
  size_t locks() const { return locks_; }
  size_t inputs() const { return inputs_.size(); }
  bool skipped() const { return skipped_; }
  // Returns nothing so that a scenario can write "return run.Skip()". A skip is an error in the
  // clean run and accepted when an entry is withheld.
  void Skip() { skipped_ = true; }

 private:
  Host& host_;
  Fault fault_;
  size_t nth_;
  std::vector<Ref> inputs_;
  std::vector<Owned> owned_;
  size_t allocationsAtArm_ = 0, locksAtArm_ = 0, allocations_ = 0, locks_ = 0;
  bool failed_ = false, skipped_ = false;
  std::string detail_;
};

// What one trial showed, kept after its host is gone.
struct Outcome {
  // Copied by value from the Trial, which refers to a Host that ends with RunIn. RunIn fills this
  // struct by position, so the order of the fields is part of the contract.
  bool failed = false, skipped = false;
  std::string detail;
  size_t allocations = 0, locks = 0, inputs = 0;
};

// The function runs many times, each time on a fresh host, so it must make its objects itself and
// capture plain values only. It sets up, calls Arm, makes the one call, calls Disarm and then
// reports; if it cannot set up, it calls Skip and returns.
struct Scenario {
  std::string name;
  std::function<void(Trial&)> run;
};

// ---------------------------------------------------------------------------
// Scenarios, one per public method (and property handler) of each library.

int32_t ErrorCode(Ref effect) {
  return Get<int32_t>(effect, "ErrorCode");
}

// A picture effect's outcome: failed when ErrorCode is not NO_ERROR.
void ReportEffect(Trial& run, Ref effect, Ref result) {
  // Codes 0 to 4 are accepted. A picture may come back with 0 or 1, while 2 to 4 demand nil. Code
  // 1 still counts as a failure even if a picture came with it. Nil with code 0 is not a failure,
  // but its detail "nil" then has to equal the clean run's.
  const int32_t error = ErrorCode(effect);
  run.Check(error >= 0 && error <= 4, "ErrorCode " + std::to_string(error));
  run.Check(error == 0 || error == 1 || result == nullptr,
            "a result with ErrorCode " + std::to_string(error));
  run.Report(error != 0, Describe(result));
}

std::vector<Scenario> LumatoneScenarios() {
  std::vector<Scenario> out;
  struct Tone {
    const char* cls;
    const char* apply;
    const char* inPlace;
    // The number of integer parameters between source and mask: 0, 1 or 3. It selects the call
    // below.
    int arguments;
    // With three parameters the call passes value, -value and 7, so 25 becomes 25, -25, 7.
    int32_t value;
  };
  const Tone tones[] = {
      {"BrightnessEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
       "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", 1, 40},
      {"ContrastEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
       "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", 1, 30},
      {"SepiaEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
       "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", 1, 20},
      {"GrayscaleEffect",
       "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture",
       "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)", 1, 1},
      {"ColorFilterEffect",
       "Apply(source as Picture,red as Integer, green as Integer, blue as Integer,mask as "
       "Picture) as Picture",
       "ApplyInPlace(source as Picture, red as Integer, green as Integer, blue as Integer,mask "
       "as Picture)",
       3, 25},
      {"InvertEffect", "Apply(source as Picture,mask as Picture) as Picture",
       "ApplyInPlace(source as Picture,mask as Picture)", 0, 0},
  };
  for (const Tone& t : tones) {
    // The low bit of form selects ApplyInPlace and the high bit the one-argument overload: 0 is
    // Apply(full), 1 ApplyInPlace(full), 2 Apply(source) and 3 ApplyInPlace(source).
    for (int form = 0; form < 4; ++form) {
      const bool inPlace = form % 2 == 1, oneArgument = form >= 2;
      const std::string name = std::string(t.cls) + (inPlace ? ".ApplyInPlace" : ".Apply") +
                               (oneArgument ? "(source)" : "(full)");
      // The lambda copies t because the tones array is gone when the scenarios run. The pointers
      // inside t stay good, as they point to string literals.
      out.push_back(
          {name, [t, inPlace, oneArgument](Trial& run) {
             Owned effect{New(t.cls)};
             if (!effect) return run.Skip();
             // The source becomes input 0 and the separate mask input 1, so this scenario gets two
             // unlockable runs. The source's own mask, set on the next line, is not among them.
             Ref source = run.RandomPicture(20, 17, 32, 1);
             run.WithMask(source, 32);
             Ref mask = run.RandomPicture(20, 17, 24, 2);
             Set<int32_t>(effect.get(), "MultiprocessingHint", 2);
             Owned recorder{run.host().NewProgressRecorder()};
             Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
             const std::string before = Describe(source);
             Ref result = nullptr;
             // The one-argument overloads take no value or mask, so both are given through
             // properties first. This happens before Arm and is not part of the faulted call.
             if (oneArgument) {
               if (std::string(t.cls) == "ColorFilterEffect") {
                 // Red alone is set here; green and blue stay as the new effect has them, unlike
                 // in the full form.
                 Set<int32_t>(effect.get(), "Red", t.value);
               } else if (t.arguments == 1) {
                 const char* property = std::string(t.cls) == "GrayscaleEffect" ? "GrayscaleType"
                                        : std::string(t.cls) == "BrightnessEffect"
                                            ? "BrightnessValue"
                                        : std::string(t.cls) == "ContrastEffect" ? "ContrastValue"
                                                                                 : "SepiaValue";
                 Set<int32_t>(effect.get(), property, t.value);
               }
               Set<Ref>(effect.get(), "Mask", mask);
             }
             run.Arm();
             // The one-argument forms are tested first because they do not depend on t.arguments.
             // After the cases for 0 and 1, the remaining branch of each kind is the one for three
             // values.
             if (oneArgument && inPlace)
               Call(effect.get(), "ApplyInPlace(source as Picture)", source);
             else if (oneArgument)
               result = Call<Ref>(effect.get(), "Apply(source as Picture) as Picture", source);
             else if (inPlace && t.arguments == 0)
               Call(effect.get(), t.inPlace, source, mask);
             else if (inPlace && t.arguments == 1)
               Call(effect.get(), t.inPlace, source, t.value, mask);
             else if (inPlace)
               Call(effect.get(), t.inPlace, source, t.value, -t.value, 7, mask);
             else if (t.arguments == 0)
               result = Call<Ref>(effect.get(), t.apply, source, mask);
             else if (t.arguments == 1)
               result = Call<Ref>(effect.get(), t.apply, source, t.value, mask);
             else
               result = Call<Ref>(effect.get(), t.apply, source, t.value, -t.value, 7, mask);
             run.Disarm();
             // Takes over the returned reference so that it is dropped before the books are read;
             // an undropped result would look like a leak of the library.
             Owned owned{result};
             if (inPlace) {
               run.Check(result == nullptr, "ApplyInPlace returned a picture");
               // An in-place call that reports an error must not have written part of the picture:
               // the source, its mask included, has to match the description taken before the
               // call.
               if (ErrorCode(effect.get()) != 0)
                 run.Check(Describe(source) == before, "a failed ApplyInPlace wrote");
               // ReportEffect checks the error code and sets the failure. The second report keeps
               // that verdict and replaces the detail with the source, because the changed source
               // is this call's result.
               ReportEffect(run, effect.get(), nullptr);
               run.Report(run.failed(), Describe(source));
             } else {
               run.Check(Describe(source) == before, "Apply changed its source");
               ReportEffect(run, effect.get(), result);
             }
           }});
    }
  }
  out.push_back({"BlendEffect.Apply(full)", [](Trial& run) {
                   Owned effect{New("BlendEffect")};
                   if (!effect) return run.Skip();
                   Ref source = run.RandomPicture(20, 17, 32, 3);
                   Ref fill = run.RandomPicture(9, 8, 16, 4);  // converted to 32 bits
                   Ref mask = run.RandomPicture(9, 8, 8, 5);   // converted too
                   Owned location, size;
                   // Point is not a class of this library, so it may be absent. Location and size
                   // then stay nil and the call is made without them.
                   if (run.Has("Point")) {
                     location = Owned{New("Point", "Constructor(x as Integer,y as Integer)", 3, 2)};
                     size = Owned{New("Point", "Constructor(x as Integer,y as Integer)", 7, 6)};
                   }
                   Set<int32_t>(effect.get(), "BlendMode", 12);
                   // The two descriptions are joined into one text, so one comparison after the
                   // call covers both the source and the fill picture.
                   const std::string before = Describe(source) + Describe(fill);
                   run.Arm();
                   Ref result = Call<Ref>(
                       effect.get(),
                       "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask "
                       "as Picture,location as Point,size as Point) as Picture",
                       source, fill, 0.75, mask, location.get(), size.get());
                   run.Disarm();
                   Owned owned{result};
                   run.Check(Describe(source) + Describe(fill) == before, "blend wrote an input");
                   ReportEffect(run, effect.get(), result);
                 }});
  out.push_back({"BlendEffect.Apply(source)", [](Trial& run) {
                   Owned effect{New("BlendEffect")};
                   if (!effect) return run.Skip();
                   Ref source = run.RandomPicture(20, 17, 24, 6);
                   Ref fill = run.RandomPicture(20, 17, 32, 7);
                   // The one-argument overload gets its fill picture, mode and opacity from
                   // properties, which are set outside the armed part.
                   Set<Ref>(effect.get(), "FillPicture", fill);
                   Set<int32_t>(effect.get(), "BlendMode", 0);
                   Set<double>(effect.get(), "Opacity", 0.5);
                   run.Arm();
                   Ref result =
                       Call<Ref>(effect.get(), "Apply(source as Picture) as Picture", source);
                   run.Disarm();
                   Owned owned{result};
                   ReportEffect(run, effect.get(), result);
                 }});
  out.push_back({"MPImageFilter properties", [](Trial& run) {
                   Owned effect{New("InvertEffect")};
                   if (!effect) return run.Skip();
                   Owned recorder{run.host().NewProgressRecorder()};
                   // Here the property accesses are themselves the calls under test, so setting
                   // the handler, reading it back and reading the core count all happen while
                   // armed.
                   run.Arm();
                   Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
                   Owned got{Get<Ref>(effect.get(), "ProgressHandler")};
                   const int32_t cores = Get<int32_t>(effect.get(), "CPUCoreCount");
                   Set<int32_t>(effect.get(), "MultiprocessingHint", 3);
                   run.Disarm();
                   run.Check(cores >= 0, "CPUCoreCount");
                   // With a fault the handler may read back as nil, but never as some other
                   // object. No failure is reported and the detail is empty, so the checks here,
                   // the crash handler and the books carry this scenario.
                   run.Check(got.get() == nullptr || got.get() == recorder.get(),
                             "ProgressHandler handed out another object");
                   run.Report(false, "");
                 }});
  out.push_back({"EnsurePictureBits", [](Trial& run) {
                   // This function belongs to a module and not to a class, so FindModule takes the
                   // place of Has.
                   if (run.host().FindModule("LumoraUtilities") == nullptr) return run.Skip();
                   Ref source = run.RandomPicture(11, 9, 24, 8);
                   run.WithMask(source, 32);
                   run.Arm();
                   Ref result = CallModule<Ref>(
                       "LumoraUtilities",
                       "EnsurePictureBits(src as Picture,depth as Integer) as Picture", source, 32);
                   run.Disarm();
                   Owned owned{result};
                   // There is no error code to read, so nil is the only sign of failure.
                   run.Report(result == nullptr, Describe(result));
                 }});
  out.push_back({"EnsurePictureBits of its own depth", [](Trial& run) {
                   if (run.host().FindModule("LumoraUtilities") == nullptr) return run.Skip();
                   Ref source = run.RandomPicture(11, 9, 32, 8);
                   run.Arm();
                   Ref result = CallModule<Ref>(
                       "LumoraUtilities",
                       "EnsurePictureBits(src as Picture,depth as Integer) as Picture", source, 32);
                   run.Disarm();
                   Owned owned{result};
                   // A picture that already has the wanted depth must come back as the same
                   // object. Both the result and the kept input are dropped afterwards, so the
                   // call has to return a reference of its own or the books will not balance.
                   run.Check(result == nullptr || result == source, "a copy of a 32-bit picture");
                   run.Report(result == nullptr, Describe(result));
                 }});
  out.push_back({"EnsurePictureCompatible", [](Trial& run) {
                   if (run.host().FindModule("LumoraUtilities") == nullptr) return run.Skip();
                   Ref source = run.RandomPicture(11, 9, 8, 9);
                   run.Arm();
                   Ref result = CallModule<Ref>(
                       "LumoraUtilities", "EnsurePictureCompatible(src as Picture) as Picture",
                       source);
                   run.Disarm();
                   Owned owned{result};
                   run.Report(result == nullptr, Describe(result));
                 }});
  return out;
}

std::vector<Scenario> LumascaleScenarios() {
  std::vector<Scenario> out;
  struct Method {
    const char* name;
    // A zero selects the method: h == 0 means StretchHorizontal, w == 0 StretchVertical, and two
    // nonzero sizes BilinearScale. The source is 12 by 10, so 23 by 19 grows it and 6 by 5 shrinks
    // it.
    int32_t w, h;
  };
  const Method methods[] = {{"BilinearScale grow", 23, 19},
                            {"BilinearScale shrink", 6, 5},
                            {"StretchHorizontal", 21, 0},
                            {"StretchVertical", 0, 4}};
  for (const Method& m : methods) {
    out.push_back({std::string("ScaleEffect.") + m.name, [m](Trial& run) {
                     Owned effect{New("ScaleEffect")};
                     if (!effect) return run.Skip();
                     Ref source = run.RandomPicture(12, 10, 32, 10);
                     run.WithMask(source, 24);  // converted to 32 bits for scaling
                     const std::string before = Describe(source);
                     run.Arm();
                     Ref result;
                     if (m.h == 0)
                       result = Call<Ref>(
                           effect.get(),
                           "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture",
                           source, m.w);
                     else if (m.w == 0)
                       result = Call<Ref>(
                           effect.get(),
                           "StretchVertical(source as Picture,dstHeight as Integer) as Picture",
                           source, m.h);
                     else
                       result = Call<Ref>(effect.get(),
                                          "BilinearScale(source as Picture,dstWidth as "
                                          "Integer,dstHeight as Integer) as Picture",
                                          source, m.w, m.h);
                     run.Disarm();
                     Owned owned{result};
                     // The text before the call includes the 24-bit mask, so converting that mask
                     // in place, instead of working on a copy, would fail here.
                     run.Check(Describe(source) == before, "scale changed its source");
                     ReportEffect(run, effect.get(), result);
                   }});
  }
  return out;
}

constexpr const char* kChannelConstructor = "Constructor(width as Integer,height as Integer)";

// A channel's size and bytes.
std::string DescribeChannel(Ref channel) {
  if (channel == nullptr) return "nil";
  // GetData hands over a reference, which Owned drops again. This is a library call that may fail,
  // so descriptions of channels belong after Disarm.
  Owned array{Call<Ref>(channel, "GetData() as UInt8()")};
  std::string out = std::to_string(Get<int32_t>(channel, "Width")) + "x" +
                    std::to_string(Get<int32_t>(channel, "Height"));
  if (!array) return out + " no array";
  return out + ":" +
         Hex(Hash(static_cast<const uint8_t*>(hostbind::ArrayStorage(array.get())),
                  hostbind::ArrayCount(array.get())));
}

std::vector<Scenario> LumamixScenarios() {
  std::vector<Scenario> out;
  out.push_back({"ImageChannel.Constructor", [](Trial& run) {
                   if (!run.Has("ImageChannel")) return run.Skip();
                   // The object is made without its constructor, which is then called as a method
                   // while armed. The allocations counted are thus those of the constructor and
                   // not those of creating the object.
                   Owned channel{New("ImageChannel")};
                   if (!channel) return run.Skip();
                   run.Arm();
                   Call(channel.get(), kChannelConstructor, 7, 5);
                   run.Disarm();
                   Owned array{Call<Ref>(channel.get(), "GetData() as UInt8()")};
                   // A constructor returns nothing, so a missing array afterwards is what marks it
                   // as failed.
                   run.Report(!array, DescribeChannel(channel.get()));
                 }});
  out.push_back({"ImageChannel.GetData", [](Trial& run) {
                   if (!run.Has("ImageChannel")) return run.Skip();
                   Owned channel{New("ImageChannel", kChannelConstructor, 4, 3)};
                   if (!channel) return run.Skip();
                   run.Arm();
                   Owned array{Call<Ref>(channel.get(), "GetData() as UInt8()")};
                   run.Disarm();
                   run.Report(!array,
                              array ? std::to_string(hostbind::ArrayCount(array.get())) : "");
                 }});
  for (const int32_t maskDepth : {24, 32})
    out.push_back({"ImageChannelMixer.ExtractChannels, " + std::to_string(maskDepth) + "-bit mask",
                   [maskDepth](Trial& run) {
                     Owned mixer{New("ImageChannelMixer")};
                     if (!mixer) return run.Skip();
                     Ref source = run.RandomPicture(9, 17, 32, 11);
                     // A 24-bit mask is copied to 32 bits for the alpha channel; a
                     // 32-bit one is used as it is.
                     run.WithMask(source, maskDepth);
                     run.Arm();
                     // The method gives no return value; what it extracted is read back from the
                     // eight properties below, after Disarm.
                     Call(mixer.get(), "ExtractChannels(source as Picture,flags as Integer)",
                          source, 0xFF);
                     run.Disarm();
                     std::string detail;
                     const char* const properties[8] = {"RedChannel",         "GreenChannel",
                                                        "BlueChannel",        "AlphaChannel",
                                                        "RedChannelPicture",  "GreenChannelPicture",
                                                        "BlueChannelPicture", "AlphaChannePicture"};
                     // The first four properties hold channels and the last four pictures, which
                     // need different descriptions. All eight go into one detail, so a run that
                     // reports success with even one of them missing differs from the clean run.
                     for (int i = 0; i < 8; ++i) {
                       Owned value{Get<Ref>(mixer.get(), properties[i])};
                       detail += std::string(" ") +
                                 (i < 4 ? DescribeChannel(value.get()) : Describe(value.get()));
                     }
                     ReportEffect(run, mixer.get(), nullptr);
                     run.Report(run.failed(), detail);
                   }});
  for (int form = 0; form < 4; ++form) {
    // The high bit of form selects pictures over channels and the low bit the overload with alpha:
    // form 1 takes four channels, form 2 three pictures.
    const bool pictures = form >= 2, four = form % 2 == 1;
    const char* declaration =
        form == 0   ? "CombineChannels(red as ImageChannel,green as ImageChannel,blue as "
                      "ImageChannel) as Picture"
        : form == 1 ? "CombineChannels(red as ImageChannel,green as ImageChannel,blue as "
                      "ImageChannel,alpha as ImageChannel) as Picture"
        : form == 2 ? "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture"
                    : "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as "
                      "Picture) as Picture";
    out.push_back({std::string("ImageChannelMixer.") + declaration,
                   [pictures, four, declaration](Trial& run) {
                     Owned mixer{New("ImageChannelMixer")};
                     if (!mixer || !run.Has("ImageChannel")) return run.Skip();
                     Ref in[4];
                     for (int i = 0; i < 4; ++i) {
                       if (pictures) {
                         // Pictures are inputs and get their unlockable runs; the channels in the
                         // other branch are only kept, so the channel forms have none. The seed
                         // changes with i so that the four pictures differ and mixing them up
                         // shows in the result.
                         in[i] = run.RandomPicture(6, 18, 32, 12 + i);
                       } else {
                         in[i] = run.Keep(New("ImageChannel", kChannelConstructor, 6, 18));
                         if (in[i] == nullptr) return run.Skip();
                       }
                     }
                     run.Arm();
                     // The four-argument forms pass nil for green, which covers a missing channel.
                     // With pictures, in[1] still exists as input 1 although it is not passed, so
                     // making it unlockable must leave the result unchanged.
                     Ref result =
                         four ? Call<Ref>(mixer.get(), declaration, in[0], nullptr, in[2], in[3])
                              : Call<Ref>(mixer.get(), declaration, in[0], in[1], in[2]);
                     run.Disarm();
                     Owned owned{result};
                     ReportEffect(run, mixer.get(), result);
                   }});
  }
  return out;
}

// One declaration serves both directions: Call reads the pixel and Assign writes it.
constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";

std::string DescribeBitmap(Ref bitmap) {
  std::string out = Get<bool>(bitmap, "IsValid") ? "valid " : "invalid ";
  out += std::to_string(Get<int32_t>(bitmap, "Width")) + "x" +
         std::to_string(Get<int32_t>(bitmap, "Height")) + " rows " +
         std::to_string(Get<int32_t>(bitmap, "RowBytes"));
  // Compares the contents of the bitmap's block and not just its measures, so a pixel that was
  // written wrongly shows. If the block gives no address, a zero takes the place of the hash.
  Owned block{Get<Ref>(bitmap, "MemoryBlock")};
  if (block) {
    const int32_t size = Get<int32_t>(block.get(), "Size");
    auto* bytes =
        static_cast<const uint8_t*>(Call<void*>(block.get(), "Operator_Convert() As Ptr"));
    out += " block " + std::to_string(size) + ":" +
           Hex(bytes == nullptr ? 0 : Hash(bytes, static_cast<size_t>(size)));
  }
  return out;
}

std::vector<Scenario> PixelgridScenarios() {
  std::vector<Scenario> out;
  struct Construction {
    const char* name;
    // Gets an unconstructed bitmap and a 64-byte block; most of the entries ignore the block.
    std::function<void(Ref bitmap, Ref block)> call;
  };
  const Construction constructions[] = {
      {"Constructor(width,height)",
       [](Ref b, Ref) { Call(b, "Constructor(width as Integer,height as Integer)", 5, 3); }},
      {"Constructor(width,height,channels)",
       [](Ref b, Ref) {
         Call(b, "Constructor(width as Integer,height as Integer,channels as Integer)", 5, 3, 2);
       }},
      {"Constructor(width,height,channels,rowBytes)",
       [](Ref b, Ref) {
         Call(b,
              "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as "
              "Integer)",
              5, 3, 3, 17);
       }},
      {"Constructor(srcBlock,...)",
       [](Ref b, Ref block) {
         Call(b,
              "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes "
              "as Integer,imageFormat as RawBitmapFormat)",
              block, 4, 3, 0, 6);
       }},
      {"Constructor(nil block,...)",
       [](Ref b, Ref) {
         Call(b,
              "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes "
              "as Integer,imageFormat as RawBitmapFormat)",
              nullptr, 4, 3, 0, 4);
       }},
  };
  for (const Construction& c : constructions)
    out.push_back({std::string("RawBitmap.") + c.name, [c](Trial& run) {
                     if (!run.Has("RawBitmap")) return run.Skip();
                     Ref block = run.Keep(New("MemoryBlock", "Constructor(bytes as Integer)", 64));
                     Owned bitmap{New("RawBitmap")};
                     run.Arm();
                     c.call(bitmap.get(), block);
                     run.Disarm();
                     // A bitmap that is not valid counts as failed, and the clean run must not
                     // fail. The constructor given a nil block is therefore expected to produce a
                     // valid bitmap as well.
                     run.Report(!Get<bool>(bitmap.get(), "IsValid"), DescribeBitmap(bitmap.get()));
                   }});
  const char* const uses[] = {"Pixel", "Pixel assignment", "FillRect", "MemoryBlock"};
  for (const char* use : uses)
    out.push_back({std::string("RawBitmap.") + use, [use](Trial& run) {
                     if (!run.Has("RawBitmap")) return run.Skip();
                     Owned bitmap{
                         New("RawBitmap", "Constructor(width as Integer,height as Integer)", 6, 4)};
                     std::string detail;
                     run.Arm();
                     if (std::string(use) == "Pixel") {
                       // Column 2 of the last row in a bitmap of 6 by 4.
                       detail = std::to_string(Call<uint32_t>(bitmap.get(), kPixel, 2, 3));
                     } else if (std::string(use) == "Pixel assignment") {
                       // The last column of the first row. The value written shows through the
                       // block hash in DescribeBitmap.
                       Assign(bitmap.get(), kPixel, 0x10203040u, 5, 0);
                     } else if (std::string(use) == "FillRect") {
                       // The rectangle reaches over three edges of the 6 by 4 bitmap: columns -1
                       // to 1 and rows 1 to 9, of which columns 0 and 1 in rows 1 to 3 lie inside.
                       // A write past the edges could hit memory that is not the bitmap's.
                       Call(bitmap.get(),
                            "FillRect(x as Integer, y as Integer,width as Integer, height as "
                            "Integer, fillColor as Color)",
                            -1, 1, 3, 9, 0x00ABCDEFu);
                     } else {
                       Owned block{Get<Ref>(bitmap.get(), "MemoryBlock")};
                       detail = block ? "block" : "nil";
                     }
                     run.Disarm();
                     // These uses have no failure of their own to report, so under each injected
                     // fault they must give exactly the clean run's outcome.
                     run.Report(false, detail + " " + DescribeBitmap(bitmap.get()));
                   }});
  return out;
}

// A string's bytes, or "nil".
std::string DescribeString(Host& host, Ref string) {
  // The quotes keep an empty string, shown as '', and a string with the text nil apart from a
  // missing string.
  return string == nullptr ? "nil" : "'" + host.StringValue(string) + "'";
}

std::vector<Scenario> CiphercoreScenarios() {
  std::vector<Scenario> out;
  for (const char* cls : {"BlowfishECB", "BlowfishCBC"}) {
    const bool cbc = std::string(cls) == "BlowfishCBC";
    std::vector<std::string> methods = {
        "Constructor(key as String)",        "Encrypt(data as String) as String",
        "Decrypt(data as String) as String", "FinishEncrypt() as String",
        "FinishDecrypt() as String",         "Reset()",
        "PaddingBlockSize() as Integer"};
    if (cbc) {
      methods.push_back("Constructor(key as String,iv as String)");
      // The name of a property and not a declaration; the scenario recognises it and uses Set.
      methods.push_back("InitVector");
    }
    for (const std::string& method : methods)
      out.push_back({std::string(cls) + "." + method, [cls, method](Trial& run) {
                       if (!run.Has(cls)) return run.Skip();
                       Host& host = run.host();
                       Ref key = run.Keep(host.NewString("a key of some length"));
                       // Thirteen bytes are one 8-byte Blowfish block and 5 bytes over, so a call
                       // fed this string does not end on a block boundary.
                       Ref data = run.Keep(host.NewString("thirteen byte"));
                       Ref iv = run.Keep(host.NewString("iv bytes"));
                       Owned cipher{New(cls, "Constructor(key as String)", key)};
                       // Remainders in both directions for the Finish methods.
                       Owned{Call<Ref>(cipher.get(), "Encrypt(data as String) as String", data)};
                       // Like the line above, this is made for its effect on the cipher's state.
                       // The unnamed Owned drops the returned string at once.
                       Owned{Call<Ref>(cipher.get(), "Decrypt(data as String) as String", data)};
                       std::string detail;
                       bool failed = false;
                       run.Arm();
                       if (method == "InitVector") {
                         Set<Ref>(cipher.get(), "InitVector", iv);
                       } else if (method == "Constructor(key as String,iv as String)") {
                         Call(cipher.get(), method, key, iv);
                       } else if (method == "Constructor(key as String)") {
                         Call(cipher.get(), method, key);
                       } else if (method == "Reset()") {
                         Call(cipher.get(), method);
                       } else if (method == "PaddingBlockSize() as Integer") {
                         detail = std::to_string(Call<int32_t>(cipher.get(), method));
                       } else {
                         // Of the methods that reach this branch, Encrypt and Decrypt name a data
                         // parameter and the two Finish methods do not, so the declaration itself
                         // tells which call to make.
                         const bool withData = method.find("data") != std::string::npos;
                         Owned result{withData ? Call<Ref>(cipher.get(), method, data)
                                               : Call<Ref>(cipher.get(), method)};
                         // Nil is the failure of the four methods that return a string. The
                         // constructors, Reset and InitVector give no result, so for them the
                         // detail stays empty and only crashes and the books are judged.
                         failed = !result;
                         detail = DescribeString(host, result.get());
                       }
                       run.Disarm();
                       run.Report(failed, detail);
                     }});
  }
  return out;
}

std::vector<Scenario> DigestcoreScenarios() {
  std::vector<Scenario> out;
  for (const char* cls : {"MD5", "HMAC_MD5"}) {
    std::vector<std::string> methods = {
        "Update(data as String)", "Update(data as MemoryBlock,start as Integer,length as Integer)",
        "Final() as String"};
    if (std::string(cls) == "HMAC_MD5") methods.push_back("Constructor(key as String)");
    for (const std::string& method : methods)
      out.push_back(
          {std::string(cls) + "." + method, [cls, method](Trial& run) {
             if (!run.Has(cls)) return run.Skip();
             Host& host = run.host();
             Ref key = run.Keep(host.NewString("key"));
             Ref data = run.Keep(host.NewString("The quick brown fox"));
             Ref block = run.Keep(New("MemoryBlock", "Constructor(bytes as Integer)", 40));
             // MD5 works without a constructor call, while HMAC_MD5 needs its key before Final can
             // give a digest.
             Owned digest{std::string(cls) == "MD5" ? New(cls)
                                                    : New(cls, "Constructor(key as String)", key)};
             // The 19 bytes fed here leave the state partly filled, so the call under test starts
             // in the middle of a 64-byte MD5 block and not from a fresh state.
             Call(digest.get(), "Update(data as String)", data);
             run.Arm();
             std::string detail;
             bool failed = false;
             if (method == "Update(data as String)") {
               Call(digest.get(), method, data);
             } else if (method == "Constructor(key as String)") {
               Call(digest.get(), method, key);
             } else if (method == "Final() as String") {
               // Final is called while armed only if it is the method under test, and nil is then
               // its failure.
               Owned result{Call<Ref>(digest.get(), method)};
               failed = !result;
               detail = DescribeString(host, result.get());
             } else {
               // Bytes 3 to 32 of a 40-byte block: an inner range that touches neither end.
               Call(digest.get(), method, block, 3, 30);
             }
             run.Disarm();
             // This Final comes after Disarm, so it is neither faulted nor counted. An Update that
             // silently lost its data under a fault gives another digest than the clean run and is
             // caught by the comparison.
             if (method != "Final() as String") {
               // What the state now holds shows in the next Final.
               Owned result{Call<Ref>(digest.get(), "Final() as String")};
               failed = !result;
               detail = DescribeString(host, result.get());
             }
             run.Report(failed, detail);
           }});
  }
  return out;
}

std::vector<Scenario> ShapebaseScenarios() {
  std::vector<Scenario> out;
  // Each call on an object made by its constructor; the outcome is what the
  // call returns and the object's fields afterwards.
  struct Use {
    const char* cls;
    const char* what;
    // Returns the outcome as text. The exact text "nil" is read as a failure; calls without a
    // result return an empty string and are judged by the fields of self.
    std::function<std::string(Ref self, Ref other, Ref point)> call;
  };
  // Walks the properties the host has registered for the object's class and reads those of type
  // Integer and UInt8. Properties of other types, such as Clone, which hands out an object, are
  // left out.
  auto fields = [](Ref o) {
    if (o == nullptr) return std::string("nil");
    std::string s;
    const ClassInfo* cls = Host::Current().ClassOf(o);
    for (const PropertyInfo& p : cls->properties) {
      if (p.type == "Integer") s += std::to_string(Get<int32_t>(o, p.name)) + ",";
      if (p.type == "UInt8") s += std::to_string(Get<uint8_t>(o, p.name)) + ",";
    }
    return s;
  };
  const Use uses[] = {
      {"Point", "Constructor()",
       [](Ref s, Ref, Ref) {
         Call(s, "Constructor()");
         return "";
       }},
      {"Point", "Constructor(x,y)",
       [](Ref s, Ref, Ref) {
         Call(s, "Constructor(x as Integer,y as Integer)", 4, -9);
         return "";
       }},
      {"Point", "Operator_Add",
       [fields](Ref s, Ref o, Ref) {
         // Both points are (2147483647, 5), so the sum of the x values does not fit in 32 bits.
         // This covers overflow along with the allocation of the result.
         Owned r{Call<Ref>(s, "Operator_Add(rval as Point) as Point", o)};
         return fields(r.get());
       }},
      {"Point", "Clone",
       [fields](Ref s, Ref, Ref) { return fields(Owned{Get<Ref>(s, "Clone")}.get()); }},
      {"Rect", "Constructor()",
       [](Ref s, Ref, Ref) {
         Call(s, "Constructor()");
         return "";
       }},
      {"Rect", "Constructor(x1,y1,x2,y2)",
       [](Ref s, Ref, Ref) {
         Call(s, "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)", 1, 2, 8,
              9);
         return "";
       }},
      {"Rect", "Constructor(p1,p2)",
       [](Ref s, Ref, Ref p) {
         // The same Point serves as both corners, so a constructor that released one argument too
         // often would upset the books.
         Call(s, "Constructor(p1 as Point,p2 as Point)", p, p);
         return "";
       }},
      {"Rect", "Offset",
       [](Ref s, Ref, Ref) {
         Call(s, "Offset(dx as Integer, dy as Integer)", 3, -4);
         return "";
       }},
      {"Rect", "Inset",
       [](Ref s, Ref, Ref) {
         Call(s, "Inset(x as Integer, y as Integer)", 1, 1);
         return "";
       }},
      {"Rect", "Contains(x,y)",
       [](Ref s, Ref, Ref) {
         return std::to_string(
             Call<bool>(s, "Contains(x as Integer, y as Integer) as Boolean", 2, 3));
       }},
      {"Rect", "Contains(pt)",
       [](Ref s, Ref, Ref p) {
         return std::to_string(Call<bool>(s, "Contains(pt as Point) as Boolean", p));
       }},
      {"Rect", "IsEmpty",
       [](Ref s, Ref, Ref) { return std::to_string(Call<bool>(s, "IsEmpty() as Boolean")); }},
      {"Rect", "Union",
       [fields](Ref s, Ref o, Ref) {
         // The temporary Owned lives until the whole return expression is done, so the pointer it
         // gives stays good while fields reads the object, and the reference is dropped right
         // afterwards.
         return fields(Owned{Call<Ref>(s, "Union(r2 as Rect) as Rect", o)}.get());
       }},
      {"Rect", "Equal",
       [](Ref s, Ref o, Ref) {
         return std::to_string(Call<bool>(s, "Equal(r2 as Rect) as Boolean", o));
       }},
      {"Rect", "Clone",
       [fields](Ref s, Ref, Ref) { return fields(Owned{Get<Ref>(s, "Clone")}.get()); }},
      {"Rect", "Width and Height",
       [](Ref s, Ref, Ref) {
         // A negative width is part of the case. The two numbers are joined without a separator,
         // so -3 and 5 read back unchanged give "-35".
         Set<int32_t>(s, "Width", -3);
         Set<int32_t>(s, "Height", 5);
         return std::to_string(Get<int32_t>(s, "Width")) +
                std::to_string(Get<int32_t>(s, "Height"));
       }},
      {"UInt8Range", "Constructor()",
       [](Ref s, Ref, Ref) {
         Call(s, "Constructor()");
         return "";
       }},
      {"UInt8Range", "Constructor(minimum,maximum)",
       [](Ref s, Ref, Ref) {
         // The minimum lies above the maximum on purpose of the case; whatever the class makes of
         // 200 and 100 shows in the fields and must be the same in each run.
         Call(s, "Constructor(minimum as UInt8,maximum as UInt8)", uint8_t{200}, uint8_t{100});
         return "";
       }},
      {"UInt8Range", "Minimum and Maximum",
       [](Ref s, Ref, Ref) {
         // The range starts as 3 to 9. The maximum becomes 10 and then the minimum 255, so the
         // second assignment asks for a minimum above the maximum.
         Set<uint8_t>(s, "Maximum", uint8_t{10});
         Set<uint8_t>(s, "Minimum", uint8_t{255});
         return "";
       }},
      {"UInt8Range", "Equal",
       [](Ref s, Ref o, Ref) {
         return std::to_string(Call<bool>(s, "Equal(r2 as UInt8Range) as Boolean", o));
       }},
  };
  for (const Use& u : uses)
    out.push_back({std::string(u.cls) + "." + u.what, [u, fields](Trial& run) {
                     // Point is required for the other classes too, because the helper point below
                     // is made in each scenario.
                     if (!run.Has(u.cls) || !run.Has("Point")) return run.Skip();
                     const std::string cls = u.cls;
                     // Called twice, so self and other are separate objects with the same values.
                     // Equal therefore compares contents across two objects, and Union gets a
                     // rectangle equal to its own.
                     auto make = [&] {
                       if (cls == "Point")
                         return New(u.cls, "Constructor(x as Integer,y as Integer)", 2147483647, 5);
                       if (cls == "Rect")
                         return New(u.cls,
                                    "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as "
                                    "Integer)",
                                    -5, 0, 10, 10);
                       return New(u.cls, "Constructor(minimum as UInt8,maximum as UInt8)",
                                  uint8_t{3}, uint8_t{9});
                     };
                     Owned self{make()}, other{make()};
                     Owned point{New("Point", "Constructor(x as Integer,y as Integer)", 1, 1)};
                     run.Arm();
                     std::string detail = u.call(self.get(), other.get(), point.get());
                     run.Disarm();
                     // Returning nil is how the three that make objects fail.
                     run.Report(detail == "nil", detail + " " + fields(self.get()));
                   }});
  return out;
}

// ---------------------------------------------------------------------------

struct Library {
  const char* name;
  std::vector<const char*> loads;  // in order, the library itself last
  // A function and not a ready list: the scenarios are built when the library's test runs.
  std::vector<Scenario> (*scenarios)();
};

// Libraries named ahead of the one under test supply what its scenarios use, such as Point from
// shapebase for the blend scenario. A withheld entry is missing for them as well, since it is
// withheld before the first Load.
const Library kLibraries[] = {
    {"lumatone", {"shapebase", "lumatone"}, LumatoneScenarios},
    {"lumascale", {"lumatone", "lumascale"}, LumascaleScenarios},
    {"lumamix", {"lumatone", "lumamix"}, LumamixScenarios},
    {"pixelgrid", {"pixelgrid"}, PixelgridScenarios},
    {"ciphercore", {"ciphercore"}, CiphercoreScenarios},
    {"digestcore", {"digestcore"}, DigestcoreScenarios},
    {"shapebase", {"shapebase"}, ShapebaseScenarios},
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a parameter
// would be shown as raw bytes.
void PrintTo(const Library& library, std::ostream* out) {
  *out << library.name;
}

bool ExpectsImbalance(const char* library, const std::string& entry) {
  // Library names are C strings, so one side is made a std::string; comparing the pointers would
  // not compare the text.
  for (const ExpectedImbalance& e : kExpectedImbalances)
    if (e.library == std::string(library) && e.entry == entry) return true;
  return false;
}

class FaultMatrix : public ::testing::TestWithParam<Library> {
 protected:
  // Covers abort and invalid memory access. The handlers are set for the process and are not put
  // back afterwards.
  static void SetUpTestSuite() {
    std::signal(SIGABRT, PrintCurrentCase);
    std::signal(SIGSEGV, PrintCurrentCase);
  }

  // One run on a fresh host; false when the scenario could not be set up.
  Outcome RunOnce(const Scenario& s, Fault fault, size_t nth, const std::string& withheld = {}) {
    // Written before the host exists, so a crash while a library loads is named as well. A name
    // too long for the buffer is cut and not written past its end.
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "%s %s, fault %d #%zu%s%s", GetParam().name,
                  s.name.c_str(), static_cast<int>(fault), nth,
                  withheld.empty() ? "" : ", withheld ", withheld.c_str());
#if defined(FAULTS_LSAN)
    // What a table entry leaves held is, by the table's account, never freed.
    const bool mayLeak = !withheld.empty() && ExpectsImbalance(GetParam().name, withheld);
    // LeakSanitizer ignores what is allocated between disable and enable. The pair surrounds one
    // run and applies only to the combinations in the table, so leaks in the other runs are still
    // reported.
    if (mayLeak) __lsan_disable();
#endif
    RunIn(s, fault, nth, withheld);
#if defined(FAULTS_LSAN)
    if (mayLeak) __lsan_enable();
#endif
    return last_;
  }

  // Does the run and leaves its result in last_. Keeping it apart from RunOnce puts the host's
  // whole life, its destruction included, between the sanitizer calls there.
  void RunIn(const Scenario& s, Fault fault, size_t nth, const std::string& withheld) {
    Host host;
    // Must come before the first Load, so that the libraries already load and register without the
    // entry.
    if (!withheld.empty()) host.Withhold(withheld);
    for (const char* library : GetParam().loads)
      EXPECT_TRUE(host.Load(library)) << gCurrentCase << ": " << host.LastError();
    // Declared after the host and so destroyed before it: whatever the trial still owns is dropped
    // while the host is alive.
    Trial run(host, fault, nth);
    try {
      s.run(run);
    } catch (const CallError& error) {
      // A class or member the library could not register without the entry.
      run.Disarm();
      // A missing class or member is a legitimate result of a withheld entry and ends as a skip.
      // Without one it means that the scenario names something the library does not register, and
      // that is a test failure.
      if (withheld.empty()) ADD_FAILURE() << gCurrentCase << ": " << error.what();
      run.Skip();
    }
    // Release first, then read the books: with the trial's own references gone, what is still held
    // must come from the library.
    run.Release();
    const Books books = host.GetBooks();
    ++runs_[static_cast<int>(fault)];
    if (!books.Balanced()) {
      if (!withheld.empty() && ExpectsImbalance(GetParam().name, withheld)) {
        // Remembers the entry for the check at the end of the test. One unbalanced scenario is
        // enough to justify its line in the table; the others may balance.
        imbalanced_.insert(withheld);
      } else {
        ADD_FAILURE() << gCurrentCase << ": books " << books;
      }
    }
    last_ = {run.failed(),      run.skipped(), run.detail(),
             run.allocations(), run.locks(),   run.inputs()};
  }

  Outcome last_;

  // GoogleTest makes a new fixture object for each parameter, so these counts and the set below
  // belong to one library.
  size_t runs_[5] = {};  // by Fault
  std::set<std::string> imbalanced_;
};

TEST_P(FaultMatrix, EveryFaultInEveryCall) {
  const std::vector<Scenario> scenarios = GetParam().scenarios();
  for (const Scenario& s : scenarios) {
    // The clean run comes first because it supplies the detail to compare with and the numbers of
    // allocations, locks and inputs that bound the loops below.
    const Outcome clean = RunOnce(s, Fault::None, 0);
    if (clean.skipped) {
      ADD_FAILURE() << s.name << ": cannot be set up without faults";
      continue;
    }
    EXPECT_FALSE(clean.failed) << s.name << ": fails without faults: " << clean.detail;
    // A reported failure is accepted whatever its detail. A run that claims success must match the
    // clean detail exactly, so a half-finished result passed off as good is caught.
    auto expectFailureOrSame = [&](const Outcome& run) {
      if (!run.failed) {
        EXPECT_EQ(run.detail, clean.detail) << gCurrentCase << ": neither failed nor the same";
      }
    };
    // One run for each allocation of the clean call. A call with 3 allocations, 2 locks and 2
    // inputs gets 3 + 2 + 2 = 7 faulted runs after its clean one.
    for (size_t n = 1; n <= clean.allocations; ++n)
      expectFailureOrSame(RunOnce(s, Fault::Allocation, n));
    for (size_t n = 1; n <= clean.locks; ++n) expectFailureOrSame(RunOnce(s, Fault::Lock, n));
    // Counts from 0, unlike the two loops above, because the number is an index into the trial's
    // inputs.
    for (size_t i = 0; i < clean.inputs; ++i) expectFailureOrSame(RunOnce(s, Fault::Unlockable, i));
  }
  // The returned outcomes are dropped: results may differ without an entry and scenarios may skip.
  // The checks that still apply are made inside RunIn and by the scenarios themselves.
  for (const char* entry : hostbind::kEntryNames)
    for (const Scenario& s : scenarios) RunOnce(s, Fault::Withheld, 0, entry);

  // Keeps the table honest: an entry that no longer causes an imbalance in any scenario would
  // otherwise go on hiding a later one.
  for (const ExpectedImbalance& e : kExpectedImbalances) {
    if (e.library == std::string(GetParam().name)) {
      EXPECT_TRUE(imbalanced_.count(e.entry) != 0)
          << GetParam().name << " without " << e.entry
          << " keeps nothing held any more: remove it from the table";
    }
  }
  std::printf(
      "[ matrix   ] %s: %zu scenarios; runs: %zu clean, %zu failed allocations, %zu failed "
      "locks, %zu unlockable inputs, %zu withheld entries\n",
      GetParam().name, scenarios.size(), runs_[0], runs_[1], runs_[2], runs_[3], runs_[4]);
}

// One test for each library, with the library's name as suffix in place of an index. GoogleTest
// allows only letters, digits and underscores there, which also limits the names in kLibraries.
INSTANTIATE_TEST_SUITE_P(Libraries, FaultMatrix, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace host
