/*
 * Carries out the start-up steps of a library's entry point, from storing the resolver to handing
 * records to the host, and keeps the list of lookups that ResetCaches clears.
 */
#include "hostbind/plugin.h"

namespace hostbind {
namespace {

// Constant-initialised, so it is already null when the first global Cache constructor, in
// whichever source file, links itself in.
Cache* gCaches = nullptr;

}  // namespace

Cache::Cache() : next_(gCaches) {
  gCaches = this;
}

void ResetCaches() {
  for (Cache* cache = gCaches; cache != nullptr; cache = cache->next_) cache->Reset();
}

Ref CachedClass::Get() {
  if (ref_ == nullptr) ref_ = pluginObjectType(name_);
  return ref_;
}

void BeginPlugin(Resolver resolver) {
  SetResolver(resolver);
  RegisterPluginVersion(static_cast<int32_t>(kRecordVersion));
}

double HostVersion() {
  return REALGetRBVersion();
}

bool PassesGate(Gate gate) {
  switch (gate) {
    case Gate::None:
      return true;
    case Gate::Picture: {
      const double version = HostVersion();
      // 2010.5 fails and 2011.0 passes; 100.0 passes only through the equality, and an unresolved
      // version, 0.0, fails.
      return version >= 2011.0 || version == 100.0;
    }
    case Gate::Crypto:
      return HostVersion() >= 5.5;
  }
  return false;
}

void SetFlag4(std::initializer_list<ClassRecord*> classes) {
  for (ClassRecord* record : classes) record->flags |= kFlag4;
}

void RegisterModules(std::initializer_list<ModuleRecord*> modules) {
  for (ModuleRecord* record : modules) PluginRegisterModule(record);
}

void RegisterClasses(std::initializer_list<ClassRecord*> classes) {
  for (ClassRecord* record : classes) PluginRegisterClass(record);
}

}  // namespace hostbind
