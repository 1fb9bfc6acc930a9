// The library's side of the host entries: one cache slot per entry, resolved on
// first use through the stored resolver. Each wrapper has the entry's own name;
// while its entry resolves to null it does nothing and returns 0, false or nil.
#pragma once

#include <initializer_list>
#include <type_traits>

#include "hostbind/entries.h"

namespace hostbind {

// Stores the resolver and forgets every entry resolved through an earlier one.
void SetResolver(Resolver resolver);

// The cached address of an entry, resolving it when not yet known.
void* EntryAddress(Entry entry);

// Resolves entries now (the "resolved at start" entries of a library).
void ResolveNow(std::initializer_list<Entry> entries);

// True when the entry resolves to a function.
inline bool HasEntry(Entry entry) {
  return EntryAddress(entry) != nullptr;
}

// The value an unresolved entry gives: nothing, 0, false or nil.
template <typename T>
inline T Nothing() {
  if constexpr (!std::is_void_v<T>) return T{};
}

#define HOSTBIND_WRAPPER(name, result, params, args)                         \
  inline result name params {                                                \
    auto fn = reinterpret_cast<entry_type::name>(EntryAddress(Entry::name)); \
    if (fn == nullptr) return Nothing<result>();                             \
    return fn args;                                                          \
  }
HOSTBIND_ENTRIES(HOSTBIND_WRAPPER)
#undef HOSTBIND_WRAPPER

}  // namespace hostbind
