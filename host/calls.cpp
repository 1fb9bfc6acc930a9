/*
 * Backs the call templates of host/calls.h by finding a method or property and comparing its
 * declared types with the C++ types used. The templates look the member up first, then check it,
 * and only then cast the untyped handler to a function pointer. The cast itself verifies nothing,
 * so a mismatch has to end in a CallError here.
 */
#include "host/calls.h"

namespace host::detail {
namespace {

// A null reference and one the host has no class for fail alike; the second argument only labels
// the message.
const ClassInfo& ClassOfObject(Ref self, std::string_view what) {
  const ClassInfo* cls = self == nullptr ? nullptr : Host::Current().ClassOf(self);
  if (cls == nullptr) throw CallError(std::string(what) + ": not called on a live object");
  return *cls;
}

}  // namespace

const MethodInfo& ObjectMethod(Ref self, std::string_view declaration) {
  const ClassInfo& cls = ClassOfObject(self, declaration);
  const MethodInfo* method = Host::Current().FindMethod(cls, declaration);
  if (method == nullptr)
    throw CallError(cls.name + " has no method \"" + std::string(declaration) + '"');
  return *method;
}

// Declarations are compared as exact text, so a difference in spacing or case counts as a missing
// method.
const MethodInfo& ModuleMethod(std::string_view module, std::string_view declaration) {
  const ModuleInfo* info = Host::Current().FindModule(module);
  if (info == nullptr) throw CallError("no module " + std::string(module));
  for (const MethodInfo& method : info->methods)
    if (method.declaration == declaration) return method;
  throw CallError(std::string(module) + " has no method \"" + std::string(declaration) + '"');
}

const PropertyInfo& ObjectProperty(Ref self, std::string_view name) {
  const ClassInfo& cls = ClassOfObject(self, name);
  const PropertyInfo* property = Host::Current().FindProperty(cls, name);
  if (property == nullptr)
    throw CallError(cls.name + " has no property \"" + std::string(name) + '"');
  return *property;
}

// Types must be identical, with no widening: a uint8_t passed for an Integer parameter is
// rejected. Without a scope, as for module methods, no class is given for resolving enumeration
// names.
void CheckSignature(const MethodInfo& method, ValueType result,
                    std::initializer_list<ValueType> arguments, const ClassInfo* scope) {
  const MethodDeclaration& parsed = method.parsed;
  const ValueType declared = ClassifyTypeIn(scope, parsed.result);
  if (declared != result)
    throw CallError(method.declaration + ": returns " + ValueTypeName(declared) + ", called for " +
                    ValueTypeName(result));
  // The counts must agree before the loop, which indexes the parsed parameters by argument
  // position.
  if (arguments.size() != parsed.parameters.size())
    throw CallError(method.declaration + ": takes " + std::to_string(parsed.parameters.size()) +
                    " arguments, called with " + std::to_string(arguments.size()));
  size_t i = 0;
  for (ValueType argument : arguments) {
    const ValueType expected = ClassifyTypeIn(scope, parsed.parameters[i].type);
    if (argument != expected)
      throw CallError(method.declaration + ": argument " + std::to_string(i + 1) + " is " +
                      ValueTypeName(expected) + ", called with " + ValueTypeName(argument));
    ++i;
  }
}

// The type is tested before the direction, so a wrongly typed write to a read-only property
// reports the type.
void CheckProperty(const PropertyInfo& property, ValueType type, bool write) {
  if (property.valueType != type)
    throw CallError(property.name + " is " + ValueTypeName(property.valueType) + ", used as " +
                    ValueTypeName(type));
  if ((write ? property.setter : property.getter) == nullptr)
    throw CallError(property.name + (write ? " is read-only" : " cannot be read"));
}

}  // namespace host::detail
