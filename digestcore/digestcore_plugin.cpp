// The host classes "MD5" and "HMAC_MD5". Their Update handlers are shared: both
// reach the running Md5State at the start of the instance data through the MD5
// record's offset.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "digestcore/hmac_md5.h"
#include "digestcore/md5.h"
#include "hostbind/host_api.h"
#include "hostbind/memory_block.h"
#include "hostbind/plugin.h"
#include "hostbind/records.h"
#include "hostbind/strings.h"

namespace digestcore {

// Defined with the other records at the bottom of this file.
extern hostbind::ClassRecord gMd5Class;
extern hostbind::ClassRecord gHmacClass;

namespace {

using hostbind::Ref;

static_assert(offsetof(HmacMd5State, md5) == 0);
static_assert(offsetof(HmacMd5State, outerKey) == 92);
static_assert(offsetof(HmacMd5State, digest) == 157);

// "Operator_Convert() As Ptr" of "MemoryBlock", loaded from the first block.
hostbind::CachedMethod<hostbind::loaded::MemoryBlockPtr> gBlockPtr("Operator_Convert() As Ptr");

Md5State& RunningState(Ref self) {
  return *hostbind::InstanceData<Md5State>(self, gMd5Class);
}

HmacMd5State& Hmac(Ref self) {
  return *hostbind::InstanceData<HmacMd5State>(self, gHmacClass);
}

// A new host string of the digest. When the host cannot make it, the state is put
// back as it was before finalising, so a later Final gives the same answer.
template <typename State>
Ref DigestString(State& state, const State& before, const uint8_t* digest) {
  const Ref result = hostbind::NewString(digest, static_cast<int32_t>(kMd5DigestSize));
  if (result == nullptr) state = before;
  return result;
}

// Constructor handler of "MD5".
void Md5Start(Ref self) noexcept {
  RunningState(self).Start();
}

// "Update(data as String)" of both classes; nil does nothing.
void UpdateString(Ref self, Ref data) noexcept {
  if (data == nullptr) return;
  const hostbind::Bytes bytes = hostbind::StringBytes(data);
  RunningState(self).Update(bytes.data, static_cast<size_t>(bytes.length));
}

// "Update(data as MemoryBlock,start as Integer,length as Integer)" of both classes.
// A negative start or length, a range past the block's "Size", a nil block or a
// length of 0 does nothing. When the host cannot tell the size the range is
// read unchecked, as the caller gave it.
void UpdateBlock(Ref self, Ref block, int32_t start, int32_t length) noexcept {
  if (block == nullptr || length <= 0 || start < 0) return;
  const std::optional<int32_t> size = hostbind::MemoryBlockSize(block);
  if (size && (start > *size || length > *size - start)) return;
  const hostbind::loaded::MemoryBlockPtr ptr = gBlockPtr.Get(block);
  if (ptr == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(ptr(block));
  if (bytes == nullptr) return;
  RunningState(self).Update(bytes + start, static_cast<size_t>(length));
}

// "Final() as String" of "MD5": the 16 raw digest bytes. The state is not
// restarted (see Md5State::Final).
Ref Md5Final(Ref self) noexcept {
  if (!hostbind::HasEntry(hostbind::Entry::REALBuildString)) return nullptr;
  Md5State& state = RunningState(self);
  const Md5State before = state;
  uint8_t digest[kMd5DigestSize];
  state.Final(digest);
  return DigestString(state, before, digest);
}

// Constructor handler of "HMAC_MD5": not keyed (all zero bytes), so Update
// runs on a known state and Final gives nil until "Constructor(key as String)".
void HmacInitialise(Ref self) noexcept {
  Hmac(self) = HmacMd5State{};
}

// "Constructor(key as String)" of "HMAC_MD5"; a nil key is empty.
void HmacConstruct(Ref self, Ref key) noexcept {
  const hostbind::Bytes bytes = hostbind::StringBytes(key);
  Hmac(self).Key(bytes.data, static_cast<size_t>(bytes.length));
}

// "Final() as String" of "HMAC_MD5": the 16 raw bytes of the HMAC. Nil, with
// nothing changed, on an object whose Constructor never ran.
Ref HmacFinal(Ref self) noexcept {
  if (!hostbind::HasEntry(hostbind::Entry::REALBuildString)) return nullptr;
  HmacMd5State& state = Hmac(self);
  const HmacMd5State before = state;
  uint8_t digest[kMd5DigestSize];
  if (!state.Final(digest)) return nullptr;
  return DigestString(state, before, digest);
}

}  // namespace

// Registration records.

namespace {

using hostbind::kFlag4;
using hostbind::MethodRecord;
using hostbind::library::HandlerOf;

MethodRecord gMd5Methods[] = {
    {.handler = HandlerOf(UpdateString), .declaration = "Update(data as String)", .flags = kFlag4},
    {.handler = HandlerOf(UpdateBlock),
     .declaration = "Update(data as MemoryBlock,start as Integer,length as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(Md5Final), .declaration = "Final() as String", .flags = kFlag4},
};

MethodRecord gHmacMethods[] = {
    {.handler = HandlerOf(HmacConstruct),
     .declaration = "Constructor(key as String)",
     .flags = kFlag4},
    {.handler = HandlerOf(UpdateString), .declaration = "Update(data as String)", .flags = kFlag4},
    {.handler = HandlerOf(UpdateBlock),
     .declaration = "Update(data as MemoryBlock,start as Integer,length as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(HmacFinal), .declaration = "Final() as String", .flags = kFlag4},
};

}  // namespace

hostbind::ClassRecord gMd5Class = {
    .version = hostbind::kRecordVersion,
    .name = "MD5",
    .superName = nullptr,
    .dataSize = sizeof(Md5State),
    .constructor = hostbind::library::HandlerOf(Md5Start),
    .destructor = nullptr,
    .methods = gMd5Methods,
    .methodCount = hostbind::CountOf(gMd5Methods),
    .interfaces = "IHashAlgorithm",
};

hostbind::ClassRecord gHmacClass = {
    .version = hostbind::kRecordVersion,
    .name = "HMAC_MD5",
    .superName = nullptr,
    .dataSize = sizeof(HmacMd5State),
    .constructor = hostbind::library::HandlerOf(HmacInitialise),
    .destructor = nullptr,
    .methods = gHmacMethods,
    .methodCount = hostbind::CountOf(gHmacMethods),
    .interfaces = "IHashAlgorithm",
};

}  // namespace digestcore

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  ResolveNow({Entry::REALBuildString});  // resolved before the version test
  if (!PassesGate(Gate::Crypto)) return;
  ResetCaches();
  SetFlag4({&digestcore::gMd5Class, &digestcore::gHmacClass});
  RegisterClasses({&digestcore::gMd5Class, &digestcore::gHmacClass});
}
