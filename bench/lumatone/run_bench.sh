#!/usr/bin/env bash
# Builds and runs the tone effect benchmarks (median of 5 repetitions each).
#   bench/lumatone/run_bench.sh [BUILD_DIR] [extra benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/linux}
shift || true
if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq && $sudo apt-get install -y -qq libbenchmark-dev >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target lumatone_bench lumatone
"$build/bin/lumatone_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 "$@"
