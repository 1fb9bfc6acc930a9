/*
 * Implements the host's MemoryBlock and ProgressRecorder classes and answers lookups for its
 * interfaces, its global method and its array element size. The handlers are plain noexcept
 * functions, exposed through static property and method tables that HostClassRecords ties into
 * class records. MemoryBlock keeps its pointer and size in the object's instance data, whereas
 * ProgressRecorder hands its calls to the current Host, filed under the object.
 */
#include "host/builtins.h"

#include <cstdlib>
#include <cstring>

#include "host/pictures.h"
#include "hostbind/records.h"

namespace host {
namespace {

using hostbind::ClassRecord;
using hostbind::HandlerOf;
using hostbind::MethodRecord;
using hostbind::PropertyRecord;

// --- MemoryBlock: a block of bytes owned by the object -----------------------

ClassRecord gMemoryBlockClass;

// Instance data is found through the same record that HostClassRecords fills in, so that has to
// happen before any MemoryBlock handler runs.
MemoryBlockData* BlockOf(Ref self) {
  return hostbind::InstanceData<MemoryBlockData>(self, gMemoryBlockClass);
}

// This is the record's constructor, distinct from the declared Constructor(bytes as Integer). New
// instance data holds fill bytes, so without the null pointer written here the later free or
// realloc would act on garbage.
void MemoryBlockInitialise(Ref self) noexcept {
  *BlockOf(self) = {nullptr, 0};
}

// A block of zeroed bytes; without bytes when the memory is not there.
void MemoryBlockConstructor(Ref self, int32_t bytes) noexcept {
  Host& host = Host::Current();
  host.CheckThread("MemoryBlock.Constructor");
  MemoryBlockData* block = BlockOf(self);
  // The declared constructor can be called again on the same object, so earlier bytes are released
  // first. Pointer and size are cleared before the early return, which would otherwise leave a
  // dangling pointer.
  std::free(block->bytes);
  block->bytes = nullptr;
  block->size = 0;
  if (bytes <= 0 || !host.Allocate()) return;
  block->bytes = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
  // The size is recorded only once the memory exists, so after a failed calloc the block reads as
  // null with size 0.
  if (block->bytes != nullptr) block->size = bytes;
}

void MemoryBlockDestructor(Ref self) noexcept {
  std::free(BlockOf(self)->bytes);
  BlockOf(self)->bytes = nullptr;
}

// The block keeps ownership of the bytes. A pointer obtained here goes stale when the block is
// resized, constructed again or destroyed.
void* MemoryBlockPtr(Ref self) noexcept {
  return BlockOf(self)->bytes;
}

int32_t MemoryBlockSize(Ref self) noexcept {
  return BlockOf(self)->size;
}

// Resizing keeps the bytes that still fit and zeroes the new ones.
void MemoryBlockSetSize(Ref self, intptr_t, int32_t size) noexcept {
  MemoryBlockData* block = BlockOf(self);
  // A negative size or a refused allocation leaves the block as it was.
  if (size < 0 || !Host::Current().Allocate()) return;
  // Size 0 still asks for one byte, because realloc with zero may free the block and return null,
  // which the next line would take for a failure with the old bytes intact. With no block yet,
  // realloc acts like malloc.
  auto* bytes = static_cast<uint8_t*>(std::realloc(block->bytes, size == 0 ? 1 : size));
  if (bytes == nullptr) return;
  // Growing from 4 to 10 clears bytes 4 to 9. This must come before block->size is overwritten.
  if (size > block->size) std::memset(bytes + block->size, 0, size - block->size);
  block->bytes = bytes;
  block->size = size;
}

// The setter takes an extra intptr_t between object and value; Set in host/calls.h passes 0 there.
PropertyRecord gMemoryBlockProperties[] = {
    {.name = "Size",
     .type = "Integer",
     .getter = HandlerOf(MemoryBlockSize),
     .setter = HandlerOf(MemoryBlockSetSize)},
};

MethodRecord gMemoryBlockMethods[] = {
    {.handler = HandlerOf(MemoryBlockConstructor), .declaration = "Constructor(bytes as Integer)"},
    {.handler = HandlerOf(MemoryBlockPtr), .declaration = "Operator_Convert() As Ptr"},
};

// --- ProgressRecorder: an IProgressHandler that keeps its calls -------------

void RecorderOnProgress(Ref self, int32_t value, int32_t total) noexcept {
  Host& host = Host::Current();
  host.CheckThread("IProgressHandler.OnProgress");
  host.CheckLive(self, "IProgressHandler.OnProgress");
  host.RecordProgress(self, value, total);
}

// The recorded calls live in the Host, not in the object, so they have to be removed when the
// object dies.
void RecorderDestructor(Ref self) noexcept {
  Host::Current().ForgetProgress(self);
}

MethodRecord gRecorderMethods[] = {
    {.handler = HandlerOf(RecorderOnProgress),
     .declaration = "OnProgress(value as Integer,total as Integer)"},
};

ClassRecord gRecorderClass;

int32_t LenB(Ref string) noexcept {
  Host& host = Host::Current();
  host.CheckThread("LenB");
  host.CheckLive(string, "LenB");
  return static_cast<int32_t>(host.StringLength(string));
}

}  // namespace

// The records are static, so the returned pointers stay valid after the call; calling again
// rewrites the same fields.
std::vector<ClassRecord*> HostClassRecords() {
  gMemoryBlockClass = {.version = hostbind::kRecordVersion,
                       .name = "MemoryBlock",
                       .dataSize = sizeof(MemoryBlockData),
                       .constructor = HandlerOf(MemoryBlockInitialise),
                       .destructor = HandlerOf(MemoryBlockDestructor),
                       .properties = gMemoryBlockProperties,
                       .propertyCount = hostbind::CountOf(gMemoryBlockProperties),
                       .methods = gMemoryBlockMethods,
                       .methodCount = hostbind::CountOf(gMemoryBlockMethods),
                       .interfaces = ""};
  gRecorderClass = {.version = hostbind::kRecordVersion,
                    .name = kProgressRecorderClass,
                    .destructor = HandlerOf(RecorderDestructor),
                    .methods = gRecorderMethods,
                    .methodCount = hostbind::CountOf(gRecorderMethods),
                    .interfaces = "IProgressHandler"};
  std::vector<ClassRecord*> records = {&gMemoryBlockClass, &gRecorderClass};
  for (ClassRecord* record : PictureClassRecords()) records.push_back(record);
  return records;
}

std::vector<InterfaceInfo> HostInterfaces() {
  return {
      {"IGraphicsEffect", {}},
      {"IGraphicsEffectInPlace", {}},
      {"IProgressHandler", {"OnProgress(value as Integer,total as Integer)"}},
      {"IEncryptionAlgorithm", {}},
      {"IHashAlgorithm", {}},
  };
}

// The text must match to the character, spaces included: "LenB(s as string) as integer" yields
// null.
void* HostGlobalMethod(std::string_view declaration) {
  if (declaration == "LenB( s as string ) as integer") return HandlerOf(LenB);
  return nullptr;
}

size_t ArrayElementSize(int32_t elementKind) {
  return elementKind == hostbind::kArrayOfUInt8 ? 1 : 0;
}

}  // namespace host
