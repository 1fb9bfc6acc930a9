// The host's share of a benchmark loop that calls plug-ins through our host:
// the time the host spent making and freeing strings, arrays and pictures,
// reported per iteration as the counter "host_ms" beside the real time, so
// that a table can show the plug-in's own time as well as the whole.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "host/host.h"

namespace bench {

class HostShare {
 public:
  // Made just before the benchmark loop.
  explicit HostShare(const host::Host& host) : host_(host), start_(host.OwnTime()) {}

  // Called just after it.
  void Report(benchmark::State& state) const {
    const std::chrono::duration<double, std::milli> spent = host_.OwnTime() - start_;
    state.counters["host_ms"] =
        benchmark::Counter(spent.count(), benchmark::Counter::kAvgIterations);
  }

 private:
  const host::Host& host_;
  std::chrono::nanoseconds start_;
};

}  // namespace bench
