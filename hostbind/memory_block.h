// What the libraries read of a host "MemoryBlock" besides its bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "hostbind/host_api.h"

namespace hostbind {

// The block's Integer property "Size", read with REALGetPropValueInteger, or
// REALGetPropValueInt where the host offers only that; nothing when it cannot
// be read.
inline std::optional<int32_t> MemoryBlockSize(Ref block) noexcept {
  int32_t size = 0;
  const bool read = HasEntry(Entry::REALGetPropValueInteger)
                        ? REALGetPropValueInteger(block, "Size", &size)
                        : REALGetPropValueInt(block, "Size", &size);
  if (!read) return std::nullopt;
  return size;
}

}  // namespace hostbind
