// Helpers that make a library's REALPluginMain a few readable lines, in the order
// the host expects:
//
//   extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
//     using namespace hostbind;
//     BeginPlugin(resolver);                      // resolver stored, version 13 registered
//     if (!PassesGate(Gate::Picture)) return;     // nothing registered on an old host
//     ResolveNow({Entry::REALLockObject});        // entries resolved at start
//     ResetCaches();                              // cached classes and methods forgotten
//     SetFlag4({&kFilterClass});
//     RegisterModules({&kErrorModule});
//     RegisterClasses({&kFilterClass, &kBrightnessClass});
//   }
#pragma once

#include <cstddef>
#include <initializer_list>

#include "hostbind/host_api.h"
#include "hostbind/records.h"

#if defined(_WIN32)
#define HOSTBIND_EXPORT __declspec(dllexport)
#else
#define HOSTBIND_EXPORT __attribute__((visibility("default")))
#endif

namespace hostbind {

enum class Gate {
  None,     // always registers
  Picture,  // host version >= 2011.0, or exactly 100.0
  Crypto,   // host version >= 5.5
};

// Stores the resolver and calls RegisterPluginVersion(13) when it resolves.
void BeginPlugin(Resolver resolver);

// The host version, 0.0 when REALGetRBVersion cannot be resolved.
double HostVersion();

bool PassesGate(Gate gate);

// Clears every CachedClass and CachedMethod of this library.
void ResetCaches();

void SetFlag4(std::initializer_list<ClassRecord*> classes);
void RegisterModules(std::initializer_list<ModuleRecord*> modules);
void RegisterClasses(std::initializer_list<ClassRecord*> classes);

// Base of the per-library lookups that ResetCaches clears. Instances are globals
// of the library; they link themselves into one list when constructed.
class Cache {
 public:
  Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  virtual void Reset() = 0;

 protected:
  ~Cache() = default;

 private:
  friend void ResetCaches();
  Cache* next_;
};

// A class reference from pluginObjectType, cached after its first successful lookup.
class CachedClass final : public Cache {
 public:
  explicit CachedClass(const char* className) : name_(className) {}
  Ref Get();
  void Reset() override { ref_ = nullptr; }

 private:
  const char* name_;
  Ref ref_ = nullptr;
};

// A method of a host class loaded by declaration from any object of that class,
// cached for every later object.
template <typename Fn>
class CachedMethod final : public Cache {
 public:
  explicit CachedMethod(const char* declaration) : declaration_(declaration) {}
  Fn Get(Ref object) {
    if (fn_ == nullptr) fn_ = reinterpret_cast<Fn>(REALLoadObjectMethod(object, declaration_));
    return fn_;
  }
  void Reset() override { fn_ = nullptr; }

 private:
  const char* declaration_;
  Fn fn_ = nullptr;
};

}  // namespace hostbind
