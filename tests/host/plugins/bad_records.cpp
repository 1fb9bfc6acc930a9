// Registers records with one fault each, between records that are sound.
#include <cstddef>

#include "hostbind/plugin.h"

namespace {

using hostbind::ClassRecord;
using hostbind::kRecordVersion;

// Gives records a non-null handler, so that a missing handler is not a second fault in them.
void Nothing(hostbind::Ref) {}

// A Double takes 8 bytes, so at offset 4 it ends at 12, past the dataSize of 8 in "Outside".
hostbind::PropertyRecord gOutside[] = {
    {.name = "Wide", .type = "Double", .getter = hostbind::kStored, .offset = 4},
};
// The offset fits the data, but the getter is a function instead of kStored, so nothing marks the
// property as stored.
hostbind::PropertyRecord gOffsetWithoutMarker[] = {
    {.name = "Odd", .type = "Integer", .getter = hostbind::HandlerOf(Nothing), .offset = 4},
};
// The parameter lacks its "as" and the list is never closed.
hostbind::MethodRecord gUnparsable[] = {
    {.handler = hostbind::HandlerOf(Nothing), .declaration = "Broken(x Integer"},
};
// The declaration is well formed; the handler, left out of the initializer, is null.
hostbind::MethodRecord gNoHandler[] = {{.declaration = "Idle()"}};
// Shared by two records: "GoodFirst" takes all four, while the module "Sound" takes only the first
// two through its constantCount.
hostbind::ConstantRecord gConstants[] = {
    {.declaration = "ANSWER = 42"},
    {.declaration = "NEGATIVE = -1"},
    {.declaration = "MASK = &hFF"},
    {.declaration = "PICTURE_COLORS = &70"},
};
// entryCount in gEnums is written by hand, so it must change along with this list.
const char* const gEntries[] = {"RGB = 3", "RGBA = 4"};
hostbind::EnumRecord gEnums[] = {
    {.name = "Layout", .type = "Integer", .entries = gEntries, .entryCount = 2},
};
hostbind::ConstantRecord gNoEquals[] = {{.declaration = "LONELY"}};
// A property whose type is the class's own enumeration.
hostbind::PropertyRecord gLayoutProperty[] = {
    {.name = "Kind",
     .type = "Layout",
     .getter = hostbind::kStored,
     .setter = hostbind::kStored,
     .offset = 4},
};

// Order matters. "GoodFirst" comes before the faulty records and "GoodLast" after them, so a host
// that stops at a fault never reaches the last one. "GoodLast" also names "GoodFirst" as its
// super, which must therefore be registered earlier. The second "GoodFirst" is faulty only because
// its name is already taken, and "NullTable" claims two methods with no table behind them.
ClassRecord gClasses[] = {
    {.version = kRecordVersion,
     .name = "GoodFirst",
     .dataSize = 8,
     .properties = gLayoutProperty,
     .propertyCount = 1,
     .constants = gConstants,
     .constantCount = 4,
     .enums = gEnums,
     .enumCount = 1},
    {.version = 12, .name = "OldVersion"},
    {.version = kRecordVersion, .name = "NonZeroWord", .zero12_15 = {0, 1, 0, 0}},
    {.version = kRecordVersion, .name = "Orphan", .superName = "NoSuchClass"},
    {.version = kRecordVersion,
     .name = "Outside",
     .dataSize = 8,
     .properties = gOutside,
     .propertyCount = 1},
    {.version = kRecordVersion,
     .name = "OffsetWithoutMarker",
     .dataSize = 8,
     .properties = gOffsetWithoutMarker,
     .propertyCount = 1},
    {.version = kRecordVersion, .name = "Unparsable", .methods = gUnparsable, .methodCount = 1},
    {.version = kRecordVersion, .name = "NoHandler", .methods = gNoHandler, .methodCount = 1},
    {.version = kRecordVersion, .name = "NullTable", .methods = nullptr, .methodCount = 2},
    {.version = kRecordVersion, .name = "Stranger", .interfaces = "IUnknownThing"},
    {.version = kRecordVersion, .name = "NoEquals", .constants = gNoEquals, .constantCount = 1},
    {.version = kRecordVersion, .name = "GoodFirst"},
    {.version = kRecordVersion,
     .name = "GoodLast",
     .superName = "GoodFirst",
     .dataSize = 4,
     .interfaces = "IHashAlgorithm,IEncryptionAlgorithm"},
};

// The second "Sound" repeats a name, and "Faulty" has a non-zero first element in zero7_24.
hostbind::ModuleRecord gModules[] = {
    {.version = kRecordVersion, .name = "Sound", .constants = gConstants, .constantCount = 2},
    {.version = kRecordVersion, .name = "Sound"},
    {.version = kRecordVersion, .name = "Faulty", .zero7_24 = {5}},
};

}  // namespace

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  // Comes before the registrations because it receives the resolver. The null record is passed
  // ahead of the classes, so their registration also shows that the host carried on after it.
  BeginPlugin(resolver);
  for (ModuleRecord& module : gModules) PluginRegisterModule(&module);
  PluginRegisterClass(nullptr);
  for (ClassRecord& record : gClasses) PluginRegisterClass(&record);
}
