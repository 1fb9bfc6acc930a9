#include "hostbind/host_api.h"

namespace hostbind {
namespace {

// Plain words written on first use; the host calls the library on one thread.
Resolver gResolver = nullptr;
void* gEntries[static_cast<int>(Entry::Count)] = {};

}  // namespace

void SetResolver(Resolver resolver) {
  gResolver = resolver;
  for (void*& slot : gEntries) slot = nullptr;
}

void* EntryAddress(Entry entry) {
  void*& slot = gEntries[static_cast<int>(entry)];
  if (slot == nullptr && gResolver != nullptr)
    slot = gResolver(kEntryNames[static_cast<int>(entry)]);
  return slot;
}

void ResolveNow(std::initializer_list<Entry> entries) {
  for (Entry entry : entries) EntryAddress(entry);
}

}  // namespace hostbind
