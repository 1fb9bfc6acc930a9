// "MPImageFilter": the base class of every picture effect; its instance data is
// the engine's FilterBase.
#include <cstddef>

#include "hostbind/refs.h"
#include "lumatone/classes.h"
#include "lumatone/filter_services.h"
#include "pictures/engine.h"

namespace lumatone {
namespace {

using hostbind::kFlag4;
using hostbind::library::HandlerOf;

// Sets up the shared part alone; an effect's own Construct assigns just its Data, which lies
// directly behind this part.
void Construct(Ref self) noexcept {
  InitFilterBase(*BaseOf(self));
}

// The handler is the one counted reference dropped here; an effect's mask is dropped by that
// effect's own Destruct.
void Destruct(Ref self) noexcept {
  DropStored(BaseOf(self)->progressHandler);
}

// The caller gets a shared reference of its own, so the stored one stays with the object.
Ref GetProgressHandler(Ref self) noexcept {
  return hostbind::ShareRef(BaseOf(self)->progressHandler);
}

// Goes through ReplaceRef, not a plain assignment, because the field holds a reference that
// Destruct will later drop.
void SetProgressHandler(Ref self, intptr_t, Ref handler) noexcept {
  hostbind::ReplaceRef(BaseOf(self)->progressHandler, handler);
}

int32_t GetCpuCoreCount(Ref) noexcept {
  return pictures::ProcessorCount();
}

// The two integers are reached straight through their offsets in FilterBase, while the handler
// needs a getter and setter to keep its references balanced. CPUCoreCount has no setter and
// ignores the instance.
hostbind::PropertyRecord gProperties[] = {
    {.name = "ProgressHandler",
     .type = "IProgressHandler",
     .flags = kFlag4,
     .getter = HandlerOf(GetProgressHandler),
     .setter = HandlerOf(SetProgressHandler)},
    hostbind::StoredReadOnly("ErrorCode", "Integer", offsetof(FilterBase, errorCode), kFlag4),
    hostbind::Stored("MultiprocessingHint", "Integer", offsetof(FilterBase, multiprocessingHint),
                     kFlag4),
    {.name = "CPUCoreCount",
     .type = "Integer",
     .flags = kFlag4,
     .getter = HandlerOf(GetCpuCoreCount)},
};

// Values meant for MultiprocessingHint. That property is stored directly, so no code here limits
// it to this list.
hostbind::ConstantRecord gConstants[] = {
    {"CPU_USE_MACHINE_CORE_COUNT = -1"},
    {"CPU_USE_AUTOMATIC = 0"},
    {"CPU_USE_1_CORE = 1"},
    {"CPU_USE_2_CORES = 2"},
    {"CPU_USE_3_CORES = 3"},
    {"CPU_USE_4_CORES = 4"},
    {"CPU_USE_5_CORES = 5"},
    {"CPU_USE_6_CORES = 6"},
    {"CPU_USE_7_CORES = 7"},
    {"CPU_USE_8_CORES = 8"},
};

}  // namespace

hostbind::ClassRecord gFilterClass = {
    .version = hostbind::kRecordVersion,
    .name = "MPImageFilter",
    .dataSize = sizeof(FilterBase),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .interfaces = "",
    .constants = gConstants,
    .constantCount = hostbind::CountOf(gConstants),
};

}  // namespace lumatone
