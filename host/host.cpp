/*
 * Keeps the books of the plug-in host: the loaded libraries and the live objects, strings and
 * arrays. Load opens a library and calls its REALPluginMain with a resolver; the entries it hands
 * out come back to the one current Host through gCurrent. Each value is owned by values_ under the
 * address of its block, and that address is the Ref the libraries hold. Lock and Unlock count
 * references, and the last Unlock runs the destructor handlers and frees the value. The Host must
 * exist before an entry is called and outlast such calls.
 */
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/builtins.h"
#include "host/loader.h"
#include "host/pictures.h"
#include "host/reused_blocks.h"
#include "hostbind/wipe.h"

namespace host {

void Fatal(std::string_view what, std::string_view detail) noexcept {
  // A string_view need not end in a zero, so each length is passed to the format.
  std::fprintf(stderr, "host: %.*s%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// The resolver and the entries take no host argument and find it here. The constructor sets it and
// the destructor clears it.
Host* gCurrent = nullptr;

// Blocks are whole words (not max_align_t, whose long double leaves padding
// bytes unset), with room for the bytes and at least one more.
size_t BlockWords(size_t bytes) {
  // 5 bytes take one word, 8 take two and 0 takes one. So a string has room for its terminating
  // zero, and even an empty value has an address of its own to serve as its key.
  return bytes / sizeof(uint64_t) + 1;
}

// Blocks of this many bytes or more (long strings, big arrays) are reused
// blocks (host/reused_blocks.h); smaller ones come from new[].
constexpr size_t kReusedFrom = size_t{64} << 10;

struct FreeWords {
  // Must be the size the block was taken with, because it decides which way the memory goes back.
  size_t bytes = 0;
  void operator()(uint64_t* words) const noexcept {
    if (bytes >= kReusedFrom)
      GiveBlock(words, bytes);
    else
      delete[] words;
  }
};
using Words = std::unique_ptr<uint64_t[], FreeWords>;

// A block whose contents are unset; null when the memory is not there.
Words NewBlock(size_t bytes) noexcept {
  const size_t count = BlockWords(bytes);
  // Without this test the multiplication below could wrap to a small size.
  if (count > SIZE_MAX / sizeof(uint64_t)) return nullptr;
  const size_t size = count * sizeof(uint64_t);
  // The rounded size decides: 65535 bytes need 8192 words, which is 65536 bytes and so a reused
  // block. FreeWords gets the same number and makes the same choice.
  if (size >= kReusedFrom) return Words(static_cast<uint64_t*>(TakeBlock(size)), FreeWords{size});
  return Words(new (std::nothrow) uint64_t[count], FreeWords{size});
}

// A block with every byte set to fill.
Words FilledBlock(size_t bytes, uint8_t fill) noexcept {
  Words block = NewBlock(bytes);
  if (block != nullptr) std::memset(block.get(), fill, BlockWords(bytes) * sizeof(uint64_t));
  return block;
}

// The resolver is a plain function pointer that carries no state, so it asks for the current Host
// at each call.
void* EntryFromResolver(const char* name) {
  return Host::Current().Resolve(name);
}

}  // namespace

enum class ValueKind { Object, String, Array };

struct Host::Value {
  ValueKind kind = ValueKind::Object;
  // The first reference belongs to whoever asked for the value.
  int32_t refs = 1;
  // Stays null for strings and arrays, so Free finds no destructor handlers to run for them.
  const ClassInfo* cls = nullptr;
  Words block;        // the value's address is this block's
  Words storage;      // array elements
  size_t length = 0;  // string bytes

  // Strings carry keys and decrypted data through the host: their bytes are
  // wiped before the memory goes back.
  ~Value() {
    // The block is null when NewString ran out of memory after setting the kind. Members are
    // destroyed after this body, so the bytes are still there to wipe.
    if (kind == ValueKind::String && block != nullptr)
      hostbind::SecureWipe(block.get(), BlockWords(length) * sizeof(uint64_t));
  }
};

struct Host::Library {
  std::string name;
  void* handle = nullptr;
  int32_t version = 0;
};

std::ostream& operator<<(std::ostream& out, const Books& books) {
  return out << "objects " << books.objects << ", strings " << books.strings << ", arrays "
             << books.arrays << ", locked descriptions " << books.lockedDescriptions
             << ", locked memory " << books.lockedMemory;
}

Host::Host() : thread_(std::this_thread::get_id()) {
  if (gCurrent != nullptr) Fatal("only one Host may exist at a time");
  gCurrent = this;
  interfaces_ = HostInterfaces();
  for (hostbind::ClassRecord* record : HostClassRecords()) {
    std::string error;
    // NewProgressRecorder counts on its class being registered, so a host record that is refused
    // ends the process at once.
    if (!RegisterClassRecord(record, error)) Fatal("host class: ", error);
  }
}

Host::~Host() {
  // Leaked values are freed without their handlers: the books already told.
  values_.clear();
  // Libraries close in reverse order of loading, since a later one may extend a class of an
  // earlier one.
  for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it)
    if ((*it)->handle != nullptr) loader::Close((*it)->handle);
  // Has to follow values_.clear(), because freeing a large value gives its block back through
  // GiveBlock.
  ReleaseKeptBlocks();
  gCurrent = nullptr;
}

Host& Host::Current() {
  if (gCurrent == nullptr) Fatal("a host entry was called with no Host");
  return *gCurrent;
}

void Host::CheckThread(const char* entry) const noexcept {
  if (std::this_thread::get_id() != thread_)
    Fatal(entry, " called from a thread other than the host's");
}

void* Host::Resolve(const char* entryName) const {
  CheckThread("resolver");
  // To the library, a withheld entry looks just like one the host does not know.
  if (entryName == nullptr || withheld_.count(std::string_view(entryName)) != 0) return nullptr;
  return HostEntry(entryName);
}

std::string Host::DefaultPluginDirectory() {
  return loader::ExecutableDirectory();
}

std::string Host::PluginFileName(std::string_view library) {
  return std::string(library) + loader::kSuffix;
}

bool Host::Load(std::string_view library) {
  std::string path(library);
  std::string name(library);
  // A separator makes the argument a path: "dir/lumatone.so" is opened as it stands and named
  // "lumatone", cut at the first dot. A bare "lumatone" gets the plug-in folder and the platform's
  // suffix.
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    const std::string directory =
        pluginDirectory_.empty() ? DefaultPluginDirectory() : pluginDirectory_;
    path = directory + loader::kSeparator + PluginFileName(library);
  } else {
    name = path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
  }
  lastError_.clear();
  void* handle = loader::Open(path, lastError_);
  if (handle == nullptr) return false;
  using PluginMain = void (*)(hostbind::Resolver);
  auto main = reinterpret_cast<PluginMain>(loader::Symbol(handle, "REALPluginMain"));
  if (main == nullptr) {
    lastError_ = path + " does not export REALPluginMain";
    // The handle is not in libraries_ yet, so the destructor would not close it.
    loader::Close(handle);
    return false;
  }
  auto entry = std::make_unique<Library>();
  entry->name = name;
  entry->handle = handle;
  // Entered before REALPluginMain runs, because RegisterVersion looks for the entry by the name in
  // loading_.
  libraries_.push_back(std::move(entry));
  loading_ = name;
  main(&EntryFromResolver);
  loading_.clear();
  return true;
}

int32_t Host::PluginVersion(std::string_view library) const {
  for (const auto& entry : libraries_)
    if (entry->name == library) return entry->version;
  // 0 stands both for a library that is not loaded and for one that registered no version.
  return 0;
}

void* Host::LibrarySymbol(std::string_view library, const char* name) const {
  for (const auto& entry : libraries_)
    if (entry->name == library) return loader::Symbol(entry->handle, name);
  return nullptr;
}

// The call does not say which library it comes from; loading_ tells, and Load sets it just for the
// run of REALPluginMain.
void Host::RegisterVersion(int32_t version) {
  for (auto& entry : libraries_)
    if (entry->name == loading_) entry->version = version;
}

std::vector<std::string> Host::Libraries() const {
  std::vector<std::string> names;
  for (const auto& entry : libraries_) names.push_back(entry->name);
  return names;
}

void Host::AddError(const std::string& what) {
  // Outside a load the message is put down to "host".
  errors_.push_back((loading_.empty() ? std::string("host") : loading_) + ": " + what);
}

// --- values -----------------------------------------------------------------

Host::Value* Host::Find(Ref ref) const noexcept {
  // The reference is compared and not followed, so a stale pointer is simply not found, unless a
  // newer value has taken the same address.
  const auto it = values_.find(ref);
  return it == values_.end() ? nullptr : it->second.get();
}

void Host::CheckLive(Ref ref, const char* entry) const noexcept {
  if (Find(ref) == nullptr) Fatal(entry, ": not a live host value");
}

bool Host::Allocate() noexcept {
  // Failed requests count too. With 7 made so far, FailAllocation(1) sets the mark at 8: the next
  // call fails and the one after succeeds.
  ++allocations_;
  return failAllocation_ == 0 || allocations_ != failAllocation_;
}

bool Host::LockSucceeds() noexcept {
  ++descriptionLocksMade_;
  return failLock_ == 0 || descriptionLocksMade_ != failLock_;
}

Ref Host::Adopt(std::unique_ptr<Value> value) noexcept {
  // Read before the move below, which leaves value empty.
  auto ref = reinterpret_cast<Ref>(value->block.get());
  try {
    values_.emplace(ref, std::move(value));
  } catch (...) {
    return nullptr;  // the map could not grow: the value is freed with its owner
  }
  return ref;
}

Ref Host::NewObject(const ClassInfo& cls) noexcept {
  // A class set to fail is refused before Allocate, so it does not use up a count.
  if (failCreating_.count(cls.name) != 0 || !Allocate()) return nullptr;
  std::unique_ptr<Value> value(new (std::nothrow) Value);
  if (value == nullptr) return nullptr;
  value->kind = ValueKind::Object;
  value->cls = &cls;
  // A real host hands out memory as it finds it: constructors must set every field.
  value->block = FilledBlock(cls.dataOffset + cls.dataSize, kNewDataFill);
  if (value->block == nullptr) return nullptr;
  // The object enters the books before its constructors run, since they may pass it to entries
  // that abort on a value that is not live.
  Ref ref = Adopt(std::move(value));
  if (ref == nullptr) return nullptr;
  const ClassInfo* chain[64];
  size_t depth = 0;
  // The walk collects the classes from derived to base and the loop below takes them from the end:
  // for C extending B extending A, the handlers run A, B, C.
  for (const ClassInfo* c = &cls; c != nullptr && depth < std::size(chain); c = c->superclass)
    chain[depth++] = c;
  while (depth > 0) {
    const ClassInfo* c = chain[--depth];
    if (c->constructor != nullptr) reinterpret_cast<void (*)(Ref)>(c->constructor)(ref);
  }
  return ref;
}

Ref Host::NewString(std::string_view bytes) noexcept {
  if (!Allocate()) return nullptr;
  const OwnTimer timer(*this);
  std::unique_ptr<Value> value(new (std::nothrow) Value);
  if (value == nullptr) return nullptr;
  value->kind = ValueKind::String;
  value->length = bytes.size();
  // The bytes, then zeros to the end of the last word: the terminating zero.
  value->block = NewBlock(bytes.size());
  if (value->block == nullptr) return nullptr;
  auto* data = reinterpret_cast<char*>(value->block.get());
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // 5 bytes are followed by 3 zeros. 8 bytes are followed by 8, filling the extra word that
  // BlockWords adds.
  std::memset(data + bytes.size(), 0, sizeof(uint64_t) - bytes.size() % sizeof(uint64_t));
  return Adopt(std::move(value));
}

Ref Host::NewArray(int32_t elementKind, int32_t upperBound) noexcept {
  const size_t elementSize = ArrayElementSize(elementKind);
  // A refused kind or bound returns before Allocate, so it does not count as an allocation.
  if (elementSize == 0 || upperBound < -1) return nullptr;
  if (!Allocate()) return nullptr;
  const OwnTimer timer(*this);
  // Widened before adding 1, because the largest int32_t would overflow. A bound of -1 gives 0
  // elements.
  const auto count = static_cast<uintptr_t>(static_cast<int64_t>(upperBound) + 1);
  std::unique_ptr<Value> value(new (std::nothrow) Value);
  if (value == nullptr) return nullptr;
  value->kind = ValueKind::Array;
  value->block = FilledBlock(hostbind::kArrayCountOffset + sizeof(uintptr_t), 0);
  // Elements start at zero, as the language's arrays do: a library may hand the
  // array to the program before it writes every element, or without writing any.
  value->storage = FilledBlock(count * elementSize, 0);
  if (value->block == nullptr || value->storage == nullptr) return nullptr;
  char* block = reinterpret_cast<char*>(value->block.get());
  void* storage = value->storage.get();
  // The block is the array's descriptor: it holds the address and the number of the elements at
  // the offsets hostbind sets. Even an empty array has a storage address, as a block has at least
  // one word.
  std::memcpy(block + hostbind::kArrayStorageOffset, &storage, sizeof storage);
  std::memcpy(block + hostbind::kArrayCountOffset, &count, sizeof count);
  return Adopt(std::move(value));
}

void Host::Lock(Ref ref) noexcept {
  Value* value = Find(ref);
  if (value == nullptr) Fatal("lock of a value that is not live");
  ++value->refs;
}

void Host::Unlock(Ref ref) noexcept {
  Value* value = Find(ref);
  if (value == nullptr) Fatal("unlock of a value that is not live");
  if (--value->refs == 0) Free(value);
}

void Host::Free(Value* value) noexcept {
  auto ref = reinterpret_cast<Ref>(value->block.get());
  // Handlers run from derived to base while the value is still in the books, so they can pass the
  // object to entries that check it.
  for (const ClassInfo* c = value->cls; c != nullptr; c = c->superclass)
    if (c->destructor != nullptr) reinterpret_cast<void (*)(Ref)>(c->destructor)(ref);
  // Started after the handlers, whose time belongs to the plug-in and not to the host.
  const OwnTimer timer(*this);
  values_.erase(ref);
}

int32_t Host::RefCount(Ref ref) const noexcept {
  // Unlike Lock and Unlock, a query about a dead reference answers 0 and does not abort.
  const Value* value = Find(ref);
  return value == nullptr ? 0 : value->refs;
}

const ClassInfo* Host::ClassOf(Ref object) const noexcept {
  const Value* value = Find(object);
  return value == nullptr ? nullptr : value->cls;
}

bool Host::IsString(Ref ref) const noexcept {
  const Value* value = Find(ref);
  return value != nullptr && value->kind == ValueKind::String;
}

std::string Host::StringValue(Ref string) const {
  return std::string(StringBytes(string));
}

std::string_view Host::StringBytes(Ref string) const noexcept {
  const Value* value = Find(string);
  if (value == nullptr || value->kind != ValueKind::String) return {};
  // The length comes from the books, so zeros among the bytes are kept.
  return std::string_view(reinterpret_cast<const char*>(value->block.get()), value->length);
}

char* Host::WritableStringBytes(Ref string) noexcept {
  const Value* value = Find(string);
  // With a second reference, another holder would see the string change under it.
  if (value == nullptr || value->kind != ValueKind::String || value->refs != 1) return nullptr;
  return reinterpret_cast<char*>(value->block.get());
}

size_t Host::StringLength(Ref string) const noexcept {
  const Value* value = Find(string);
  return value == nullptr || value->kind != ValueKind::String ? 0 : value->length;
}

Books Host::GetBooks() const {
  Books books;
  for (const auto& [ref, value] : values_) {
    switch (value->kind) {
      case ValueKind::Object:
        ++books.objects;
        // Memory locks come from two places: those that live objects hold, asked for here, and
        // those counted through CountMemoryLock, added at the end.
        books.lockedMemory += PictureMemoryLocks(*value->cls, ref);
        break;
      case ValueKind::String:
        ++books.strings;
        break;
      case ValueKind::Array:
        ++books.arrays;
        break;
    }
  }
  books.lockedDescriptions = lockedDescriptions_;
  books.lockedMemory += lockedMemory_;
  return books;
}

Ref Host::NewProgressRecorder() {
  const ClassInfo* cls = FindClass(kProgressRecorderClass);
  Ref recorder = NewObject(*cls);
  if (recorder != nullptr) progress_[recorder];
  return recorder;
}

void Host::RecordProgress(Ref recorder, int32_t value, int32_t total) noexcept {
  try {
    progress_[recorder].push_back({value, total});
  } catch (...) {
    // A record that cannot be kept is lost; the call itself goes on.
  }
  // Runs even when the record was lost. The listener must not throw, since this function is
  // noexcept and the process would end.
  if (progressListener_) progressListener_(value, total);
}

const std::vector<ProgressCall>& Host::ProgressCalls(Ref recorder) const {
  // Gives an unknown recorder an empty list that outlives the call, as the result is a reference.
  static const std::vector<ProgressCall> kNone;
  const auto it = progress_.find(recorder);
  return it == progress_.end() ? kNone : it->second;
}

}  // namespace host
