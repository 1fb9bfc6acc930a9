// Registration: every record is checked before anything of it is kept, so a bad
// record is a clear error here rather than a crash later.
#include <algorithm>
#include <sstream>

#include "host/builtins.h"
#include "host/host.h"

namespace host {
namespace {

using hostbind::ClassRecord;
using hostbind::ConstantRecord;
using hostbind::EnumRecord;
using hostbind::MethodRecord;
using hostbind::ModuleRecord;
using hostbind::PropertyRecord;

// Taking the array by reference keeps its length N, so every reserved word in it is tested; a
// plain pointer would not compile here.
template <size_t N>
bool AllZero(const uintptr_t (&words)[N]) {
  return std::all_of(std::begin(words), std::end(words), [](uintptr_t w) { return w == 0; });
}

// Null gives (null) without quotes. The readers build their message prefix before they test the
// pointer, and a std::string must not be constructed from null.
std::string Quote(const char* text) {
  return text == nullptr ? "(null)" : '"' + std::string(text) + '"';
}

// Collects the first problem of a record.
class Checker {
 public:
  explicit Checker(std::string where) : where_(std::move(where)) {}
  // Returns this one condition, not the state of the whole check: after a failure, a later
  // condition that holds still returns true. A caller that runs several checks in a row must
  // therefore ask ok() before relying on them. The first failure's message stays and later ones
  // are dropped.
  bool Require(bool condition, const std::string& problem) {
    if (!condition && error_.empty()) error_ = where_ + ": " + problem;
    return condition;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string where_;
  std::string error_;
};

// A count of 0 passes whatever the table pointer is, because the loops then never read it. A
// positive count with a null table fails before the first element is touched.
template <typename Record>
bool TableMatchesCount(Checker& check, const Record* table, uintptr_t count, const char* what) {
  return check.Require(
      count == 0 || table != nullptr,
      std::string(what) + " count is " + std::to_string(count) + " but the table is null");
}

// Appends as it goes, so a failure leaves the rows before the bad one in the vector; both callers
// then discard the whole info object. A null assignHandler is accepted and copied, while a null
// handler is an error.
bool ReadMethods(Checker& check, const MethodRecord* table, uintptr_t count,
                 std::vector<MethodInfo>& methods) {
  if (!TableMatchesCount(check, table, count, "method")) return false;
  for (uintptr_t i = 0; i < count; ++i) {
    const MethodRecord& record = table[i];
    // Rows are counted from 1 in messages: table[0] is reported as method 1.
    const std::string where = "method " + std::to_string(i + 1) + " " + Quote(record.declaration);
    if (!check.Require(record.declaration != nullptr, where + ": no declaration")) return false;
    const auto parsed = ParseMethod(record.declaration);
    if (!check.Require(parsed.has_value(), where + ": cannot parse the declaration") ||
        !check.Require(record.handler != nullptr, where + ": no handler") ||
        !check.Require(AllZero(record.zero5_6), where + ": words 5-6 must be zero"))
      return false;
    // Compares with earlier rows of the same table only, so a class may repeat a declaration of
    // its superclass; FindMethod then meets the subclass's method first.
    for (const MethodInfo& earlier : methods)
      if (!check.Require(earlier.declaration != record.declaration, where + ": declared twice"))
        return false;
    methods.push_back(
        {record.declaration, *parsed, record.handler, record.assignHandler, record.flags});
  }
  return true;
}

bool ReadConstants(Checker& check, const ConstantRecord* table, uintptr_t count,
                   std::vector<ConstantInfo>& constants) {
  if (!TableMatchesCount(check, table, count, "constant")) return false;
  for (uintptr_t i = 0; i < count; ++i) {
    const ConstantRecord& record = table[i];
    const std::string where = "constant " + std::to_string(i + 1) + " " + Quote(record.declaration);
    if (!check.Require(record.declaration != nullptr, where + ": no declaration")) return false;
    const auto parsed = ParseConstant(record.declaration);
    // Only the parse has to succeed: a constant whose parsed value is empty is kept, whereas
    // ReadEnums also demands a value from its entries.
    if (!check.Require(parsed.has_value(), where + ": expected NAME = value") ||
        !check.Require(AllZero(record.zero2_5), where + ": words 2-5 must be zero"))
      return false;
    constants.push_back({record.declaration, *parsed});
  }
  return true;
}

bool ReadEnums(Checker& check, const EnumRecord* table, uintptr_t count,
               std::vector<EnumInfo>& enums) {
  if (!TableMatchesCount(check, table, count, "enum")) return false;
  for (uintptr_t i = 0; i < count; ++i) {
    const EnumRecord& record = table[i];
    const std::string where = "enum " + std::to_string(i + 1) + " " + Quote(record.name);
    if (!check.Require(record.name != nullptr && IsIdentifier(record.name), where + ": bad name") ||
        !check.Require(record.type != nullptr && IsIdentifier(record.type), where + ": bad type") ||
        !check.Require(record.zero3 == 0 && AllZero(record.zero6_7),
                       where + ": words 3, 6 and 7 must be zero") ||
        !TableMatchesCount(check, record.entries, record.entryCount, "entry"))
      return false;
    EnumInfo info{record.name, record.type, {}};
    for (uintptr_t e = 0; e < record.entryCount; ++e) {
      const char* text = record.entries[e];
      // A null text becomes an empty optional without reaching ParseConstant, so the single test
      // below covers null, text that does not parse and an entry without a number.
      const auto entry = text == nullptr ? std::nullopt : ParseConstant(text);
      if (!check.Require(entry.has_value() && entry->value.has_value(),
                         where + ": entry " + Quote(text) + " is not NAME = number"))
        return false;
      info.entries.push_back(*entry);
    }
    enums.push_back(std::move(info));
  }
  return true;
}

// The owner is the ClassInfo still being built: its enums and superclass must already be filled
// in, because ClassifyTypeIn searches them. Every PropertyInfo keeps the owner's address, which
// stays good because RegisterClassRecord moves the unique_ptr into classes_, not the object.
bool ReadProperties(Checker& check, const ClassRecord& cls, const ClassInfo& owner,
                    std::vector<PropertyInfo>& properties) {
  if (!TableMatchesCount(check, cls.properties, cls.propertyCount, "property")) return false;
  for (uintptr_t i = 0; i < cls.propertyCount; ++i) {
    const PropertyRecord& record = cls.properties[i];
    const std::string where = "property " + std::to_string(i + 1) + " " + Quote(record.name);
    if (!check.Require(record.name != nullptr && IsIdentifier(record.name), where + ": bad name") ||
        !check.Require(record.type != nullptr && IsIdentifier(record.type), where + ": bad type") ||
        !check.Require(record.zero1 == 0 && AllZero(record.zero8_12),
                       where + ": words 1 and 8-12 must be zero"))
      return false;
    PropertyInfo info{record.name,   record.type,   ClassifyTypeIn(&owner, record.type),
                      record.flags,  record.getter, record.setter,
                      record.offset, &owner};
    // A stored property must end inside this class's own data, not counting its superclass's: with
    // a dataSize of 12, a 4-byte value at offset 8 ends at 12 and fits, at offset 9 it ends at 13
    // and is refused. A property that is not stored must leave the offset 0.
    if (info.StoredGet() || info.StoredSet()) {
      const size_t end = record.offset + StoredSize(info.valueType);
      if (!check.Require(end <= cls.dataSize,
                         where + ": stored at " + std::to_string(record.offset) + ".." +
                             std::to_string(end) + ", outside the instance data of " +
                             std::to_string(cls.dataSize) + " bytes"))
        return false;
    } else if (!check.Require(record.offset == 0,
                              where + ": an offset without the stored marker")) {
      return false;
    }
    for (const PropertyInfo& earlier : properties)
      if (!check.Require(earlier.name != info.name, where + ": declared twice")) return false;
    properties.push_back(info);
  }
  return true;
}

// Splits at commas and trims nothing: "A, B" gives "A" and " B", and the second then has to match
// an interface name with its leading space. An empty piece between two commas is kept as an empty
// name; null or empty text gives no names.
std::vector<std::string> SplitInterfaces(const char* list) {
  std::vector<std::string> names;
  if (list == nullptr || *list == '\0') return names;
  std::stringstream stream(list);
  for (std::string name; std::getline(stream, name, ',');) names.push_back(name);
  return names;
}

}  // namespace

// An enum's name stands for the enum's underlying type. The search starts at cls and climbs, so a
// subclass's enum hides one of the same name higher up; a null cls, or a name that no enum has,
// goes straight to ClassifyType.
ValueType ClassifyTypeIn(const ClassInfo* cls, std::string_view type) {
  for (const ClassInfo* c = cls; c != nullptr; c = c->superclass)
    for (const EnumInfo& info : c->enums)
      if (info.name == type) return ClassifyType(info.type);
  return ClassifyType(type);
}

// Builds a separate ClassInfo and adds it to classes_ only after every check has passed, so a
// refused record leaves both the class list and the record itself unchanged. Each stage runs only
// while the check is ok, since it relies on what earlier stages proved, such as a name that is not
// null.
bool Host::RegisterClassRecord(ClassRecord* record, std::string& error) {
  if (record == nullptr) {
    error = "PluginRegisterClass with a null record";
    return false;
  }
  Checker check("class " + Quote(record->name));
  auto info = std::make_unique<ClassInfo>();
  check.Require(record->version == hostbind::kRecordVersion,
                "version is " + std::to_string(record->version) + ", expected 13");
  check.Require(record->name != nullptr && IsIdentifier(record->name), "bad class name");
  check.Require(
      AllZero(record->zero12_15) && AllZero(record->zero17_18) && AllZero(record->zero22_27),
      "words 12-15, 17-18 and 22-27 must be zero");
  if (check.ok()) {
    check.Require(FindClass(record->name) == nullptr, "already registered");
    info->name = record->name;
    info->library = loading_;
  }
  if (check.ok() && record->superName != nullptr) {
    // The superclass has to be registered earlier. As this class is not in classes_ yet, it cannot
    // find itself here, so superclass chains have no cycles and the loops that climb them end.
    info->superclass = FindClass(record->superName);
    check.Require(info->superclass != nullptr,
                  "superclass " + Quote(record->superName) + " is not registered");
  }
  if (check.ok()) {
    for (const std::string& name : SplitInterfaces(record->interfaces))
      check.Require(FindInterface(name) != nullptr, "unknown interface " + Quote(name.c_str()));
  }
  if (check.ok()) {
    info->interfaces = SplitInterfaces(record->interfaces);
    info->dataSize = record->dataSize;
    info->flags = record->flags;
    info->constructor = record->constructor;
    info->destructor = record->destructor;
    // Keeps the pointer, not a copy of the record.
    info->record = record;
    // Enumerations first: a property may have one of them as its type.
    ReadEnums(check, record->enums, record->enumCount, info->enums) &&
        ReadProperties(check, *record, *info, info->properties) &&
        ReadMethods(check, record->methods, record->methodCount, info->methods) &&
        ReadConstants(check, record->constants, record->constantCount, info->constants);
  }
  if (!check.ok()) {
    error = check.error();
    return false;
  }
  // A subclass's data lies directly after its superclass's.
  info->dataOffset = info->superclass == nullptr
                         ? kBaseDataOffset
                         : info->superclass->dataOffset + info->superclass->dataSize;
  // Tells the record's owner where the instance data begins. For example, if the superclass's data
  // starts at kBaseDataOffset and takes 12 bytes, this class's starts at kBaseDataOffset + 12; no
  // padding is added in between.
  record->dataOffset = info->dataOffset;
  classes_.push_back(std::move(info));
  return true;
}

// Records the failure as a host error, where RegisterClassRecord hands the text to its caller.
void Host::RegisterClass(ClassRecord* record) {
  std::string error;
  if (!RegisterClassRecord(record, error)) AddError(error);
}

// Follows the same plan as RegisterClassRecord: the module is built aside and joins modules_ only
// if all its tables are good. Failures go to AddError, as there is no result to return.
void Host::RegisterModule(ModuleRecord* record) {
  if (record == nullptr) {
    AddError("PluginRegisterModule with a null record");
    return;
  }
  Checker check("module " + Quote(record->name));
  auto info = std::make_unique<ModuleInfo>();
  check.Require(record->version == hostbind::kRecordVersion,
                "version is " + std::to_string(record->version) + ", expected 13");
  check.Require(record->name != nullptr && IsIdentifier(record->name), "bad module name");
  check.Require(AllZero(record->zero7_24), "words 7-24 must be zero");
  if (check.ok()) {
    check.Require(FindModule(record->name) == nullptr, "already registered");
    info->name = record->name;
    info->library = loading_;
    ReadMethods(check, record->methods, record->methodCount, info->methods) &&
        ReadConstants(check, record->constants, record->constantCount, info->constants);
  }
  if (!check.ok()) {
    AddError(check.error());
    return;
  }
  modules_.push_back(std::move(info));
}

// Names are compared exactly, case included. The result points to the separately allocated
// ClassInfo, so registering more classes does not move it.
const ClassInfo* Host::FindClass(std::string_view name) const {
  for (const auto& cls : classes_)
    if (cls->name == name) return cls.get();
  return nullptr;
}

const ModuleInfo* Host::FindModule(std::string_view name) const {
  for (const auto& module : modules_)
    if (module->name == name) return module.get();
  return nullptr;
}

// Unlike FindClass, this returns the address of the element inside interfaces_ itself.
const InterfaceInfo* Host::FindInterface(std::string_view name) const {
  for (const auto& interface : interfaces_)
    if (interface.name == name) return &interface;
  return nullptr;
}

// Classes registered with an empty library name are left out even when the argument is empty,
// which otherwise selects every library.
std::vector<const ClassInfo*> Host::Classes(std::string_view library) const {
  std::vector<const ClassInfo*> result;
  for (const auto& cls : classes_)
    if (!cls->library.empty() && (library.empty() || cls->library == library))
      result.push_back(cls.get());
  return result;
}

// Unlike Classes, an empty argument here also returns modules whose own library name is empty.
std::vector<const ModuleInfo*> Host::Modules(std::string_view library) const {
  std::vector<const ModuleInfo*> result;
  for (const auto& module : modules_)
    if (library.empty() || module->library == library) result.push_back(module.get());
  return result;
}

// Matches the whole declaration text, not just the method's name. The class itself is searched
// before its superclasses, so the most derived match wins.
const MethodInfo* Host::FindMethod(const ClassInfo& cls, std::string_view declaration) const {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->superclass)
    for (const MethodInfo& method : c->methods)
      if (method.declaration == declaration) return &method;
  return nullptr;
}

// Climbs as FindMethod does, so a subclass's property hides an inherited one of the same name.
const PropertyInfo* Host::FindProperty(const ClassInfo& cls, std::string_view name) const {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->superclass)
    for (const PropertyInfo& property : c->properties)
      if (property.name == name) return &property;
  return nullptr;
}

// A class reference is the address of a ClassInfo. It is compared with the known addresses and
// never dereferenced, so a reference to anything else gives null.
const ClassInfo* Host::ClassFromReference(Ref classReference) const {
  for (const auto& cls : classes_)
    if (reinterpret_cast<Ref>(cls.get()) == classReference) return cls.get();
  return nullptr;
}

void* Host::GlobalMethod(std::string_view declaration) const {
  return HostGlobalMethod(declaration);
}

}  // namespace host
