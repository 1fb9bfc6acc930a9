// A readable reference of what libraries registered in a host.
#pragma once

#include <ostream>
#include <string_view>

#include "host/host.h"

namespace plughost {

// Modules and classes of one library (all libraries when library is empty).
void PrintVocabulary(std::ostream& out, const host::Host& host, std::string_view library);

}  // namespace plughost
