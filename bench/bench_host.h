// One host for a whole benchmark run, made on first use on the thread that runs
// the benchmarks, with one library loaded; the process ends without taking it
// down, so no benchmark pays for unloading.
#pragma once

#include <cstdlib>

#include "host/host.h"

namespace bench {

inline host::Host& HostWith(const char* library) {
  static host::Host* instance = [library] {
    auto* h = new host::Host();
    if (!h->Load(library)) std::abort();
    return h;
  }();
  return *instance;
}

}  // namespace bench
