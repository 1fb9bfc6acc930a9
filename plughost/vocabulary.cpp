/*
 * Prints what the host has registered as an indented plain-text listing: each library, then its
 * modules and classes with their members. PrintVocabulary walks the host and hands methods and
 * constants to helpers that modules and classes share, so both look alike. Lines go straight to
 * the stream in the order the host gives, with no sorting here.
 */
#include "plughost/vocabulary.h"

namespace plughost {
namespace {

const char* Access(const host::PropertyInfo& property) {
  if (property.getter == nullptr) return "write-only";
  if (property.setter == nullptr) return "read-only";
  return "read/write";
}

void PrintConstants(std::ostream& out, const std::vector<host::ConstantInfo>& constants) {
  for (const host::ConstantInfo& constant : constants) {
    out << "    const " << constant.declaration;
    // The missing value is tested first because the next branch dereferences it. A number is added
    // where it differs from the text: "16" stays bare, a text "0x10" parsed as 16 would add "(=
    // 16)".
    if (!constant.parsed.value)
      out << "   (value not a number the host reads; it reads as 0)";
    else if (constant.parsed.valueText != std::to_string(*constant.parsed.value))
      out << "   (= " << *constant.parsed.value << ')';
    out << '\n';
  }
}

void PrintMethods(std::ostream& out, const std::vector<host::MethodInfo>& methods) {
  for (const host::MethodInfo& method : methods)
    out << "    method " << method.declaration << (method.assignHandler ? "   (assignable)" : "")
        << '\n';
}

}  // namespace

// An empty library name selects every library; a name that matches none prints nothing and raises
// no error.
void PrintVocabulary(std::ostream& out, const host::Host& host, std::string_view library) {
  for (const std::string& name : host.Libraries()) {
    if (!library.empty() && name != library) continue;
    out << name << '\n';
    for (const host::ModuleInfo* module : host.Modules(name)) {
      out << "  module " << module->name << '\n';
      PrintMethods(out, module->methods);
      PrintConstants(out, module->constants);
    }
    for (const host::ClassInfo* cls : host.Classes(name)) {
      out << "  class " << cls->name;
      if (cls->superclass != nullptr) out << " inherits " << cls->superclass->name;
      // The first interface brings the word "implements" with it, so a class without interfaces
      // prints neither.
      for (size_t i = 0; i < cls->interfaces.size(); ++i)
        out << (i == 0 ? " implements " : ", ") << cls->interfaces[i];
      out << '\n';
      for (const host::PropertyInfo& property : cls->properties)
        out << "    property " << property.name << " as " << property.type << "   ("
            << Access(property) << ")\n";
      PrintMethods(out, cls->methods);
      PrintConstants(out, cls->constants);
      for (const host::EnumInfo& info : cls->enums) {
        out << "    enum " << info.name << " as " << info.type << '\n';
        for (const host::ConstantDeclaration& entry : info.entries)
          out << "      " << entry.name << " = " << entry.valueText << '\n';
      }
    }
    out << '\n';
  }
}

}  // namespace plughost
