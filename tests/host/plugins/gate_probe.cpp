// Registers one class behind the gate named by PROBE_GATE.
#include "hostbind/plugin.h"

// PROBE_GATE has to pass through PROBE_NAME first, because # quotes its argument unexpanded; used
// directly, PROBE_TEXT would yield the text PROBE_GATE.
#define PROBE_TEXT(gate) #gate
#define PROBE_NAME(gate) PROBE_TEXT(gate)

namespace {

hostbind::ClassRecord gProbeClass = {.version = hostbind::kRecordVersion,
                                     .name = "GateProbe" PROBE_NAME(PROBE_GATE),
                                     .dataSize = 4,
                                     .interfaces = ""};

}  // namespace

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  // Leaving here keeps the plugin begun but registers no class.
  if (!PassesGate(Gate::PROBE_GATE)) return;
  ResetCaches();
  SetFlag4({&gProbeClass});
  RegisterClasses({&gProbeClass});
}
