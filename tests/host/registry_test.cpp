// Loading, the version gate, registration checks and class layout across libraries.
#include <string>
#include <vector>

#include "tests/support/host_test.h"

namespace host {
namespace {

// The listener is a plain function pointer and can't capture anything, so Record collects events
// in this vector. It outlives a single test, so a test clears it before the events it wants to
// count.
std::vector<std::string> gEvents;
void Record(const char* event) {
  gEvents.emplace_back(event);
}

using RegistryTest = HostTest;

TEST_F(RegistryTest, GateRegistersByHostVersion) {
  // The versions sit on both sides of each limit: 2010.99 and 2011.0 for the picture gate, 5.49
  // and 5.5 for the crypto gate. At 5.5 crypto registers and picture does not.
  const struct {
    double version;
    bool picture;
    bool crypto;
  } cases[] = {
      {100.0, true, true}, {2011.0, true, true}, {2010.99, false, true},
      {5.5, false, true},  {5.49, false, false}, {2021.0, true, true},
  };
  for (const auto& c : cases) {
    // Each version needs a new host, otherwise classes registered in the previous round would
    // still be counted. The version is set before loading because the gate is evaluated inside
    // REALPluginMain.
    RestartHost();
    host.SetVersion(c.version);
    for (const char* library : {"gate_probe_none", "gate_probe_picture", "gate_probe_crypto"})
      LoadOrFail(library);
    SCOPED_TRACE(c.version);
    EXPECT_EQ(host.Classes("gate_probe_none").size(), 1u);
    EXPECT_EQ(host.Classes("gate_probe_picture").size(), c.picture ? 1u : 0u);
    EXPECT_EQ(host.Classes("gate_probe_crypto").size(), c.crypto ? 1u : 0u);
    // The version is registered before the gate, also when the gate fails.
    EXPECT_EQ(host.PluginVersion("gate_probe_crypto"), 13);
  }
}

TEST_F(RegistryTest, WithoutVersionEntryOnlyUngatedLibrariesRegister) {
  // The entry is withheld before the loads, since a library asks for the version while its main
  // function runs. With no answer a gated library stays without classes, and the ungated one
  // registers as usual.
  host.Withhold("REALGetRBVersion");
  for (const char* library : {"gate_probe_none", "gate_probe_picture", "gate_probe_crypto"})
    LoadOrFail(library);
  EXPECT_EQ(host.Classes("gate_probe_none").size(), 1u);
  EXPECT_TRUE(host.Classes("gate_probe_picture").empty());
  EXPECT_TRUE(host.Classes("gate_probe_crypto").empty());
}

TEST_F(RegistryTest, WithheldRegistrationEntriesAreSilentNoOps) {
  host.Withhold("RegisterPluginVersion");
  host.Withhold("PluginRegisterClass");
  LoadOrFail("gate_probe_none");
  // Zero is what the host reports for a library whose version never reached it.
  EXPECT_EQ(host.PluginVersion("gate_probe_none"), 0);
  EXPECT_TRUE(host.Classes().empty());
  EXPECT_TRUE(host.Errors().empty());
}

TEST_F(RegistryTest, LoadFailuresAreClearErrors) {
  EXPECT_FALSE(host.Load("no_such_library"));
  EXPECT_FALSE(host.LastError().empty());
  EXPECT_FALSE(host.Load("no_entry"));
  EXPECT_NE(host.LastError().find("does not export REALPluginMain"), std::string::npos)
      << host.LastError();
}

TEST_F(RegistryTest, BadRecordsAreRejectedWithReasons) {
  LoadOrFail("bad_records");
  // The whole list is compared, so an additional, missing or reordered message fails the test. In
  // the "Wide" message the property starts at 4 and ends at 12, which is 4 bytes beyond the 8 the
  // class owns.
  const std::vector<std::string> expected = {
      "bad_records: module \"Sound\": already registered",
      "bad_records: module \"Faulty\": words 7-24 must be zero",
      "bad_records: PluginRegisterClass with a null record",
      "bad_records: class \"OldVersion\": version is 12, expected 13",
      "bad_records: class \"NonZeroWord\": words 12-15, 17-18 and 22-27 must be zero",
      "bad_records: class \"Orphan\": superclass \"NoSuchClass\" is not registered",
      "bad_records: class \"Outside\": property 1 \"Wide\": stored at 4..12, outside the "
      "instance data of 8 bytes",
      "bad_records: class \"OffsetWithoutMarker\": property 1 \"Odd\": an offset without the "
      "stored marker",
      "bad_records: class \"Unparsable\": method 1 \"Broken(x Integer\": cannot parse the "
      "declaration",
      "bad_records: class \"NoHandler\": method 1 \"Idle()\": no handler",
      "bad_records: class \"NullTable\": method count is 2 but the table is null",
      "bad_records: class \"Stranger\": unknown interface \"IUnknownThing\"",
      "bad_records: class \"NoEquals\": constant 1 \"LONELY\": expected NAME = value",
      "bad_records: class \"GoodFirst\": already registered",
  };
  EXPECT_EQ(host.Errors(), expected);

  std::vector<std::string> registered;
  for (const ClassInfo* cls : host.Classes()) registered.push_back(cls->name);
  // None of the rejected records leaves a class behind, and the second registration of "GoodFirst"
  // adds no second entry.
  EXPECT_EQ(registered, (std::vector<std::string>{"GoodFirst", "GoodLast"}));
  const ClassInfo& good = *host.FindClass("GoodFirst");
  // The sizes are asserted, not just expected, because the lines below index into these lists.
  ASSERT_EQ(good.constants.size(), 4u);
  EXPECT_EQ(good.constants[2].parsed.value, 0xFF);
  EXPECT_FALSE(good.constants[3].parsed.value.has_value());  // "&70" registers unread
  ASSERT_EQ(good.enums.size(), 1u);
  EXPECT_EQ(good.enums[0].entries[1].name, "RGBA");
  // An enumeration-typed property travels as the enumeration's underlying type.
  ASSERT_EQ(good.properties.size(), 1u);
  EXPECT_EQ(good.properties[0].valueType, ValueType::Integer);
  EXPECT_EQ(host.FindClass("GoodLast")->interfaces,
            (std::vector<std::string>{"IHashAlgorithm", "IEncryptionAlgorithm"}));
  ASSERT_NE(host.FindModule("Sound"), nullptr);
  EXPECT_EQ(host.FindModule("Sound")->constants.size(), 2u);
}

TEST_F(RegistryTest, SubclassOfAnUnloadedLibraryFailsClearly) {
  LoadOrFail("family_derived");
  EXPECT_EQ(host.FindClass("Dog"), nullptr);
  // The refusal is recorded in Errors(), and no half-registered "Dog" can be found.
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_EQ(host.Errors()[0],
            "family_derived: class \"Dog\": superclass \"Animal\" is not registered");
}

TEST_F(RegistryTest, SubclassDataFollowsItsSuperclassAcrossLibraries) {
  // The base library goes first: a superclass must already be registered when its subclass
  // arrives, as the test above shows.
  LoadOrFail("family_base");
  LoadOrFail("family_derived");
  ASSERT_TRUE(host.Errors().empty()) << host.Errors().front();
  const ClassInfo& animal = *host.FindClass("Animal");
  const ClassInfo& dog = *host.FindClass("Dog");
  EXPECT_EQ(animal.dataOffset, kBaseDataOffset);
  EXPECT_EQ(host.FindClass("MemoryBlock")->dataOffset, kBaseDataOffset);
  // Base() in family_derived.cpp relies on this adjacency when it steps back by sizeof(AnimalData)
  // from Dog's own data. A gap between the two blocks would make it read the wrong bytes.
  EXPECT_EQ(dog.dataOffset, animal.dataOffset + animal.dataSize);
  EXPECT_EQ(dog.record->dataOffset, dog.dataOffset);  // written into the record

  using Install = void (*)(void (*)(const char*));
  for (const char* library : {"family_base", "family_derived"})
    reinterpret_cast<Install>(host.LibrarySymbol(library, "SetProbeListener"))(&Record);
  gEvents.clear();
  {
    // The inner scope destroys the Dog before the events are compared, so that both destructors
    // are in the list.
    Owned rex{New("Dog")};
    // Before anything writes it, instance data is what the host handed out.
    EXPECT_EQ(static_cast<uint32_t>(Get<int32_t>(rex.get(), "Legs")), 0x01010101u * kNewDataFill);
    Call(rex.get(), "Grow(legs as Integer)", 4);  // inherited method
    EXPECT_EQ(Get<int32_t>(rex.get(), "Legs"), 4);
    // The base library's method wrote this 4 and the derived library reads it through its own copy
    // of the layout, so the two must agree on where it is stored.
    EXPECT_EQ(Call<int32_t>(rex.get(), "LegsSeen() as Integer"), 4);
    // The first bark gives 1 because Dog's constructor set the counter to zero over the fill
    // pattern.
    EXPECT_EQ(Call<int32_t>(rex.get(), "Bark() as Integer"), 1);
  }
  // Construction runs from base to subclass and destruction in the opposite order.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Animal constructor", "Dog constructor after base",
                                               "Dog destructor", "Animal destructor"}));
  for (const char* library : {"family_base", "family_derived"})
    reinterpret_cast<Install>(host.LibrarySymbol(library, "SetProbeListener"))(nullptr);
}

}  // namespace
}  // namespace host
