// The library's table of blend functions, one for the whole process.
#pragma once

#include <cstdint>

#include "lumatone/blend/blend_functions.h"

namespace lumatone {

// Empties the table; the plug-in's entry point does this before registering.
void ClearBlendTable();

// The rule of the "BlendMode" setter: a non-zero mode fills the table when it is
// still empty (entries 1..23: the functions of modes 1..23, the addition function
// at 22 and 23); mode 0 and a filled table leave it as it is. Host thread only.
void NoteBlendModeSet(int32_t mode);

bool BlendTableIsFilled();

// The table's entry for a mode: entry M for 1 <= M <= 23, entry 1 (multiply) for
// any other non-zero M. Null while the table is empty. Mode 0 has no entry.
BlendFunction BlendTableEntry(int32_t mode);

}  // namespace lumatone
