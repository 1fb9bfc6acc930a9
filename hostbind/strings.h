// Byte views of host strings and string results.
#pragma once

#include <cstdint>

#include "hostbind/records.h"

namespace hostbind {

struct Bytes {
  const uint8_t* data;
  int32_t length;
};

// The bytes of a host string, valid during the current call only. A nil string,
// or a host without the needed entries, gives {null, 0}. The host's
// "LenB( s as string ) as integer" is loaded once and cached.
Bytes StringBytes(Ref string);

// A new host string holding a copy of the bytes; the caller owns its reference.
Ref NewString(const void* bytes, int32_t length);

}  // namespace hostbind
