// The host classes "BlowfishECB" and "BlowfishCBC": streams of host strings over
// the Blowfish modes. Both classes share one instance-data layout and reach it
// through the BlowfishECB record's offset; only Encrypt and Decrypt differ.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "ciphercore/blowfish_stream.h"
#include "hostbind/host_api.h"
#include "hostbind/plugin.h"
#include "hostbind/records.h"
#include "hostbind/strings.h"
#include "hostbind/wipe.h"

namespace ciphercore {

// Defined with the other records at the bottom of this file.
extern hostbind::ClassRecord gEcbClass;
extern hostbind::ClassRecord gCbcClass;

namespace {

using hostbind::Ref;

// Instance data of both classes.
struct BlowfishData {
  BlowfishStream stream;  // key schedule, chaining block, both remainders
  Ref iv;                 // the "InitVector" string, held with REALLockString, or nil
};
static_assert(sizeof(void*) != 4 || sizeof(BlowfishData) == 36);
static_assert(sizeof(void*) != 4 || offsetof(BlowfishData, stream.chain) == 4);
static_assert(sizeof(void*) != 4 || offsetof(BlowfishData, stream.encryptRest) == 12);
static_assert(sizeof(void*) != 4 || offsetof(BlowfishData, stream.decryptRest) == 22);
static_assert(sizeof(void*) != 4 || offsetof(BlowfishData, iv) == 32);

BlowfishData& Data(Ref self) {
  return *hostbind::InstanceData<BlowfishData>(self, gEcbClass);
}

// The chaining block from the held "InitVector" string, all zero without one.
void ChainFromIv(BlowfishData& data) {
  const hostbind::Bytes iv = hostbind::StringBytes(data.iv);
  data.stream.SetChain(iv.data, static_cast<size_t>(iv.length));
}

// A host string of the bytes, or nil when there are none to give.
Ref RemainderString(const Remainder& rest) {
  if (rest.count <= 0) return nullptr;
  return hostbind::NewString(rest.bytes, rest.count);
}

enum class Direction { Encrypt, Decrypt };

// The state a step goes back to when its result cannot be given. It holds the
// chaining block and the remainders, so it is wiped when it goes.
struct SavedStream {
  BlowfishStream stream;
  ~SavedStream() { hostbind::SecureWipe(&stream, sizeof stream); }
};

// One stream step on a host string. Nil data, an unkeyed object, a missing host
// entry or a failed allocation give nil and leave the object as it was; so does a
// result string the host cannot make, so no input is lost.
template <Mode kMode, Direction kDirection>
Ref Step(Ref self, Ref data) noexcept {
  BlowfishData& object = Data(self);
  if (data == nullptr || !object.stream.keyed() ||
      !hostbind::HasEntry(hostbind::Entry::REALBuildString))
    return nullptr;
  const hostbind::Bytes in = hostbind::StringBytes(data);
  const size_t length = static_cast<size_t>(in.length);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[BlowfishStream::OutputBound(length)]);
  if (!out) return nullptr;

  const SavedStream before{object.stream};
  const size_t written = kDirection == Direction::Encrypt
                             ? object.stream.Encrypt(kMode, in.data, length, out.get())
                             : object.stream.Decrypt(kMode, in.data, length, out.get());
  const Ref result = hostbind::NewString(out.get(), static_cast<int32_t>(written));
  if (result == nullptr) object.stream = before.stream;
  hostbind::SecureWipe(out.get(), written);  // decrypted data, for one
  return result;
}

// Constructor handler: unkeyed, no IV, zero chaining block, empty remainders.
void Initialise(Ref self) noexcept {
  BlowfishData& object = Data(self);
  object.stream.Init();
  object.iv = nullptr;
}

// Destructor handler.
void Release(Ref self) noexcept {
  BlowfishData& object = Data(self);
  object.stream.Release();
  hostbind::REALUnlockString(object.iv);
  object.iv = nullptr;
}

// "InitVector" setter. The object holds exactly one reference on the string it
// keeps; without the string lock entries it cannot, so the assignment does nothing.
void SetInitVector(Ref self, intptr_t, Ref value) noexcept {
  if (!hostbind::HasEntry(hostbind::Entry::REALLockString) ||
      !hostbind::HasEntry(hostbind::Entry::REALUnlockString))
    return;
  BlowfishData& object = Data(self);
  hostbind::REALLockString(value);
  hostbind::REALUnlockString(object.iv);
  object.iv = value;
  ChainFromIv(object);
}

// "Constructor(key as String)". A second call rebuilds the schedule in place. A
// key whose bytes the host cannot give (its string entries missing) changes
// nothing; only a nil key counts as empty.
void Construct(Ref self, Ref key) noexcept {
  const hostbind::Bytes bytes = hostbind::StringBytes(key);
  if (key != nullptr && bytes.data == nullptr) return;
  Data(self).stream.SetKey(bytes.data, static_cast<size_t>(bytes.length));
}

// "Constructor(key as String,iv as String)".
void ConstructWithIv(Ref self, Ref key, Ref iv) noexcept {
  Construct(self, key);
  SetInitVector(self, 0, iv);
}

// "FinishEncrypt() as String": the encryption remainder as it is, not enciphered.
Ref FinishEncrypt(Ref self) noexcept {
  return RemainderString(Data(self).stream.encryptRest);
}

// "FinishDecrypt() as String": the decryption remainder as it is.
Ref FinishDecrypt(Ref self) noexcept {
  return RemainderString(Data(self).stream.decryptRest);
}

// "Reset()": empty remainders, chaining block from the held IV; the key stays.
void Reset(Ref self) noexcept {
  BlowfishData& object = Data(self);
  object.stream.ClearRemainders();
  ChainFromIv(object);
}

// "PaddingBlockSize() as Integer".
int32_t PaddingBlockSize(Ref) noexcept {
  return static_cast<int32_t>(kBlockSize);
}

}  // namespace

// Registration records.

namespace {

using hostbind::ClassRecord;
using hostbind::CountOf;
using hostbind::kFlag4;
using hostbind::MethodRecord;
using hostbind::PropertyRecord;
using hostbind::library::HandlerOf;

MethodRecord gEcbMethods[] = {
    {.handler = HandlerOf(Construct), .declaration = "Constructor(key as String)", .flags = kFlag4},
    {.handler = HandlerOf(Step<Mode::Ecb, Direction::Encrypt>),
     .declaration = "Encrypt(data as String) as String",
     .flags = kFlag4},
    {.handler = HandlerOf(Step<Mode::Ecb, Direction::Decrypt>),
     .declaration = "Decrypt(data as String) as String",
     .flags = kFlag4},
    {.handler = HandlerOf(FinishEncrypt),
     .declaration = "FinishEncrypt() as String",
     .flags = kFlag4},
    {.handler = HandlerOf(FinishDecrypt),
     .declaration = "FinishDecrypt() as String",
     .flags = kFlag4},
    {.handler = HandlerOf(Reset), .declaration = "Reset()", .flags = kFlag4},
    {.handler = HandlerOf(PaddingBlockSize),
     .declaration = "PaddingBlockSize() as Integer",
     .flags = kFlag4},
};

MethodRecord gCbcMethods[] = {
    {.handler = HandlerOf(Construct), .declaration = "Constructor(key as String)", .flags = kFlag4},
    {.handler = HandlerOf(ConstructWithIv),
     .declaration = "Constructor(key as String,iv as String)",
     .flags = kFlag4},
    {.handler = HandlerOf(Step<Mode::Cbc, Direction::Encrypt>),
     .declaration = "Encrypt(data as String) as String",
     .flags = kFlag4},
    {.handler = HandlerOf(Step<Mode::Cbc, Direction::Decrypt>),
     .declaration = "Decrypt(data as String) as String",
     .flags = kFlag4},
    {.handler = HandlerOf(FinishEncrypt),
     .declaration = "FinishEncrypt() as String",
     .flags = kFlag4},
    {.handler = HandlerOf(FinishDecrypt),
     .declaration = "FinishDecrypt() as String",
     .flags = kFlag4},
    {.handler = HandlerOf(Reset), .declaration = "Reset()", .flags = kFlag4},
    {.handler = HandlerOf(PaddingBlockSize),
     .declaration = "PaddingBlockSize() as Integer",
     .flags = kFlag4},
};

// "InitVector" can be assigned, not read.
PropertyRecord gCbcProperties[] = {
    {.name = "InitVector",
     .type = "String",
     .flags = kFlag4,
     .getter = nullptr,
     .setter = HandlerOf(SetInitVector)},
};

}  // namespace

hostbind::ClassRecord gEcbClass = {
    .version = hostbind::kRecordVersion,
    .name = "BlowfishECB",
    .superName = nullptr,
    .dataSize = sizeof(BlowfishData),
    .constructor = hostbind::library::HandlerOf(Initialise),
    .destructor = hostbind::library::HandlerOf(Release),
    .methods = gEcbMethods,
    .methodCount = hostbind::CountOf(gEcbMethods),
    .interfaces = "IEncryptionAlgorithm",
};

hostbind::ClassRecord gCbcClass = {
    .version = hostbind::kRecordVersion,
    .name = "BlowfishCBC",
    .superName = nullptr,
    .dataSize = sizeof(BlowfishData),
    .constructor = hostbind::library::HandlerOf(Initialise),
    .destructor = hostbind::library::HandlerOf(Release),
    .properties = gCbcProperties,
    .propertyCount = hostbind::CountOf(gCbcProperties),
    .methods = gCbcMethods,
    .methodCount = hostbind::CountOf(gCbcMethods),
    .interfaces = "IEncryptionAlgorithm",
};

}  // namespace ciphercore

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  if (!PassesGate(Gate::Crypto)) return;
  ResolveNow({Entry::REALBuildString, Entry::REALLockString, Entry::REALUnlockString});
  ResetCaches();
  SetFlag4({&ciphercore::gEcbClass, &ciphercore::gCbcClass});
  RegisterClasses({&ciphercore::gEcbClass, &ciphercore::gCbcClass});
}
