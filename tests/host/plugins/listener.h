// Test libraries report what their handlers do through a function the test
// program installs with the export SetProbeListener.
#pragma once

#include "hostbind/plugin.h"

namespace probe {

using Listener = void (*)(const char* event);
inline Listener gListener = nullptr;

inline void Tell(const char* event) {
  if (gListener != nullptr) gListener(event);
}

}  // namespace probe

#define PROBE_LISTENER_EXPORT                                                  \
  extern "C" HOSTBIND_EXPORT void SetProbeListener(probe::Listener listener) { \
    probe::gListener = listener;                                               \
  }
