// Our plug-in host: loads plug-in libraries, hands them the resolver, keeps the
// class registry and implements the host entries. One Host is current at a time;
// the resolver and every entry work on it. Entries must be called on the thread
// that made the Host: any other thread aborts the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/declaration.h"
#include "hostbind/entries.h"
#include "hostbind/records.h"

namespace host {

using hostbind::Ref;

struct ClassInfo;

struct PropertyInfo {
  std::string name;
  std::string type;
  ValueType valueType;
  uintptr_t flags;
  void* getter;  // handler, the stored marker, or null
  void* setter;
  size_t offset;
  const ClassInfo* owner;

  bool StoredGet() const { return getter == hostbind::kStored; }
  bool StoredSet() const { return setter == hostbind::kStored; }
};

struct MethodInfo {
  std::string declaration;  // byte for byte as registered
  MethodDeclaration parsed;
  void* handler;
  void* assignHandler;
  uintptr_t flags;
};

struct ConstantInfo {
  std::string declaration;
  ConstantDeclaration parsed;
};

struct EnumInfo {
  std::string name;
  std::string type;
  std::vector<ConstantDeclaration> entries;
};

struct ClassInfo {
  std::string name;
  std::string library;  // "" for the host's own classes
  const ClassInfo* superclass = nullptr;
  std::vector<std::string> interfaces;
  size_t dataOffset = 0;
  size_t dataSize = 0;
  uintptr_t flags = 0;
  void* constructor = nullptr;
  void* destructor = nullptr;
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
  std::vector<ConstantInfo> constants;
  std::vector<EnumInfo> enums;
  const hostbind::ClassRecord* record = nullptr;

  // This class's own instance data inside an object.
  char* Data(Ref object) const { return reinterpret_cast<char*>(object) + dataOffset; }
};

struct ModuleInfo {
  std::string name;
  std::string library;
  std::vector<MethodInfo> methods;
  std::vector<ConstantInfo> constants;
};

struct InterfaceInfo {
  std::string name;
  std::vector<std::string> methods;
};

// How a declared type crosses the boundary as seen from a class: an enumeration
// of the class or of a superclass travels as its underlying type.
ValueType ClassifyTypeIn(const ClassInfo* cls, std::string_view type);

// Live host values and held locks. Every test ends with all of them zero.
struct Books {
  size_t objects = 0;
  size_t strings = 0;
  size_t arrays = 0;
  size_t lockedDescriptions = 0;
  size_t lockedMemory = 0;
  bool Balanced() const {
    return objects == 0 && strings == 0 && arrays == 0 && lockedDescriptions == 0 &&
           lockedMemory == 0;
  }
};
std::ostream& operator<<(std::ostream& out, const Books& books);

// Counts calls to one OnProgress of a recorder made by NewProgressRecorder.
struct ProgressCall {
  int32_t value;
  int32_t total;
};

// How the host stores pictures constructed from now on (host/pictures.h). DIB
// sections are bottom-up, as Windows makes them; bottomUp chooses the row order of
// packed bitmaps.
enum class PictureStorage { DibSection, PackedBitmap, PackedBitmapKind0 };
struct PictureSettings {
  PictureStorage storage = PictureStorage::DibSection;
  bool bottomUp = false;
};

// Writes "host: " and the message to stderr and aborts: a misuse of the host.
[[noreturn]] void Fatal(std::string_view what, std::string_view detail = {}) noexcept;

// What a new object's instance data holds before its constructors run: memory as
// a host that does not clear it hands it out.
inline constexpr uint8_t kNewDataFill = 0xA5;

class Host {
 public:
  static constexpr double kDefaultVersion = 2021.0;

  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The Host the entries work on; aborts when there is none.
  static Host& Current();

  // --- set-up for the cases the libraries must survive -------------------
  void SetVersion(double version) { version_ = version; }
  double Version() const { return version_; }
  void Withhold(std::string_view entry) { withheld_.insert(std::string(entry)); }
  // CreateInstance of this class (a plug-in's or the host's) yields nil.
  void FailCreating(std::string_view className) { failCreating_.insert(std::string(className)); }
  PictureSettings& Pictures() { return pictures_; }
  // Out of memory: the nth host allocation from now (1 is the next) fails as a
  // real host's would: an object, string or array is nil, a picture is left
  // without pixels, a memory block without bytes. 0 disarms.
  // Allocations() counts every allocation so far, so a test can run a call once,
  // count what it allocates, then fail each allocation in turn.
  void FailAllocation(size_t nth) { failAllocation_ = nth == 0 ? 0 : allocations_ + nth; }
  size_t Allocations() const { return allocations_; }
  // The nth picture description lock from now describes memory that cannot be
  // locked (REALLockPictureDescription answers false, and so does the
  // lockPictureDescription of the same picture that a library falls back to right
  // after). 0 disarms.
  void FailLock(size_t nth) { failLock_ = nth == 0 ? 0 : descriptionLocksMade_ + nth; }
  size_t DescriptionLocksMade() const { return descriptionLocksMade_; }

  // --- loading --------------------------------------------------------------
  // Folder searched for plug-ins; by default the running program's own folder.
  void SetPluginDirectory(std::string directory) { pluginDirectory_ = std::move(directory); }
  static std::string DefaultPluginDirectory();
  static std::string PluginFileName(std::string_view library);  // "lumatone.so" / ".dll"
  // Loads the library (a name in the plug-in folder, or a path containing a
  // separator) and calls its REALPluginMain. False, with LastError(), when the
  // file cannot be loaded or does not export REALPluginMain. Registration errors
  // do not fail the load: they are in Errors().
  bool Load(std::string_view library);
  const std::string& LastError() const { return lastError_; }
  const std::vector<std::string>& Errors() const { return errors_; }
  // The version the library passed to RegisterPluginVersion, 0 when none.
  int32_t PluginVersion(std::string_view library) const;
  // Another export of a loaded library (for test libraries), or null.
  void* LibrarySymbol(std::string_view library, const char* name) const;

  // --- the registry ---------------------------------------------------------
  const ClassInfo* FindClass(std::string_view name) const;
  const ModuleInfo* FindModule(std::string_view name) const;
  const InterfaceInfo* FindInterface(std::string_view name) const;
  // Plug-in classes and modules in registration order.
  std::vector<const ClassInfo*> Classes(std::string_view library = {}) const;
  std::vector<const ModuleInfo*> Modules(std::string_view library = {}) const;
  std::vector<std::string> Libraries() const;
  // A method by exact declaration, searched from the class up its superclasses.
  const MethodInfo* FindMethod(const ClassInfo& cls, std::string_view declaration) const;
  const PropertyInfo* FindProperty(const ClassInfo& cls, std::string_view name) const;

  // --- values ---------------------------------------------------------------
  // A new object, constructor handlers run base first; nil when the class
  // cannot be created or the memory is not there. The caller owns the reference.
  Ref NewObject(const ClassInfo& cls) noexcept;
  Ref NewString(std::string_view bytes) noexcept;
  Ref NewArray(int32_t elementKind, int32_t upperBound) noexcept;
  // The host's "IProgressHandler" that records its calls.
  Ref NewProgressRecorder();
  const std::vector<ProgressCall>& ProgressCalls(Ref recorder) const;
  // Called with every call any recorder receives (a host program's progress bar).
  void SetProgressListener(std::function<void(int32_t value, int32_t total)> listener) {
    progressListener_ = std::move(listener);
  }

  void Lock(Ref ref) noexcept;
  void Unlock(Ref ref) noexcept;  // the last reference frees: destructor handlers derived first
  int32_t RefCount(Ref ref) const noexcept;
  const ClassInfo* ClassOf(Ref object) const noexcept;  // null for strings and arrays
  std::string StringValue(Ref string) const;
  // The same bytes without a copy, valid while the string lives; empty for
  // anything but a string.
  std::string_view StringBytes(Ref string) const noexcept;
  // The bytes of a string the caller alone holds (one reference), for a program
  // that refills one string in place instead of making a new one for every piece
  // it passes on; null for anything else. Its length stays.
  char* WritableStringBytes(Ref string) noexcept;
  size_t StringLength(Ref string) const noexcept;  // 0 for anything but a string
  bool IsString(Ref ref) const noexcept;

  Books GetBooks() const;
  // The time this host has spent making strings, arrays and picture pixels (the
  // white fill included) and freeing values and pixels: the host's share of a
  // plug-in call, which a benchmark takes out to show the plug-in's own time.
  std::chrono::nanoseconds OwnTime() const { return ownTime_; }

  // --- used by the entries ----------------------------------------------------
  void CheckThread(const char* entry) const noexcept;
  // Aborts with a message naming the entry when ref is not a live value.
  void CheckLive(Ref ref, const char* entry) const noexcept;
  // Counts one allocation; false when it is the one set to fail.
  bool Allocate() noexcept;
  // Counts one description lock; false when it is the one set to fail.
  bool LockSucceeds() noexcept;
  void* Resolve(const char* entryName) const;
  void RegisterVersion(int32_t version);
  void RegisterClass(hostbind::ClassRecord* record);
  void RegisterModule(hostbind::ModuleRecord* record);
  const ClassInfo* ClassFromReference(Ref classReference) const;
  void* GlobalMethod(std::string_view declaration) const;
  void CountDescriptionLock(int delta) { lockedDescriptions_ += delta; }
  void CountMemoryLock(int delta) { lockedMemory_ += delta; }
  void RecordProgress(Ref recorder, int32_t value, int32_t total) noexcept;
  void ForgetProgress(Ref recorder) noexcept { progress_.erase(recorder); }
  void AddOwnTime(std::chrono::nanoseconds time) { ownTime_ += time; }

 private:
  struct Library;
  struct Value;

  Value* Find(Ref ref) const noexcept;
  // Enters a new value in the books; nil (the value freed) when they cannot grow.
  Ref Adopt(std::unique_ptr<Value> value) noexcept;
  void Free(Value* value) noexcept;
  bool RegisterClassRecord(hostbind::ClassRecord* record, std::string& error);
  void AddError(const std::string& what);

  double version_ = kDefaultVersion;
  std::set<std::string, std::less<>> withheld_;
  std::set<std::string, std::less<>> failCreating_;
  std::string pluginDirectory_;
  std::string lastError_;
  std::vector<std::string> errors_;
  std::string loading_;  // library whose REALPluginMain runs
  std::vector<std::unique_ptr<Library>> libraries_;
  std::vector<std::unique_ptr<ClassInfo>> classes_;
  std::vector<std::unique_ptr<ModuleInfo>> modules_;
  std::vector<InterfaceInfo> interfaces_;
  std::map<Ref, std::unique_ptr<Value>> values_;
  std::map<Ref, std::vector<ProgressCall>> progress_;
  std::function<void(int32_t, int32_t)> progressListener_;
  size_t lockedDescriptions_ = 0;
  size_t lockedMemory_ = 0;
  PictureSettings pictures_;
  size_t allocations_ = 0;
  size_t failAllocation_ = 0;  // the count at which an allocation fails; 0 never
  size_t descriptionLocksMade_ = 0;
  size_t failLock_ = 0;
  std::chrono::nanoseconds ownTime_{0};
  std::thread::id thread_;
};

// Adds the time from its making to its end to the host's OwnTime.
class OwnTimer {
 public:
  explicit OwnTimer(Host& host) : host_(host), start_(std::chrono::steady_clock::now()) {}
  ~OwnTimer() { host_.AddOwnTime(std::chrono::steady_clock::now() - start_); }
  OwnTimer(const OwnTimer&) = delete;
  OwnTimer& operator=(const OwnTimer&) = delete;

 private:
  Host& host_;
  std::chrono::steady_clock::time_point start_;
};

// Bytes from an object's address to the instance data of a class without a
// superclass; the same for every such class.
inline constexpr size_t kBaseDataOffset = 16;

}  // namespace host
