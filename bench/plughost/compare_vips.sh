#!/usr/bin/env bash
# plughost end to end beside the vips command, on one 8000 x 6000 picture made
# from the sample (enlarged, with noise so that it compresses like a photograph):
#
#   bench/plughost/compare_vips.sh [PLUGHOST] [RUNS]
#
# Each operation runs RUNS times (default 5), alternating the two programs; the
# script prints a Markdown table of the median wall time and peak memory of each
# and their ratios (plughost / vips: below 1 is faster or smaller), the time
# ratio against a target of 1 (no slower). Each operation runs twice over: both
# on one thread (plughost --threads 1, VIPS_CONCURRENCY=1), then both with their
# default threads. Reading and writing are measured through BMP and the vips
# format, whose cost is a copy: "read PNG" is PNG to BMP/.v, "write PNG" BMP/.v to
# PNG. plughost's effect is an invert, which vips also does.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ph=$(realpath "${1:-$root/build/linux/bin/plughost}")
runs=${2:-5}
command -v vips >/dev/null || { echo "needs the vips command (Debian: libvips-tools)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making an 8000 x 6000 picture..." >&2
"$ph" apply scale "$root/samples/sample.png" big0.png --size 8000x6000 --ignore-mask
vips gaussnoise noise.v 8000 6000 --sigma 3 --mean 0
vips add big0.png noise.v sum.v
vips cast sum.v big.v uchar
vips copy big.v big.png
vips copy big.v big.jpg[Q=90]
"$ph" apply invert big.png big.bmp --ignore-alpha >/dev/null 2>&1
ls -l big.png big.jpg big.bmp | awk '{print "  " $5 " bytes  " $9}' >&2

. "$root/bench/plughost/timing.sh"

# case LABEL "PLUGHOST ARGS" "VIPS ARGS" (arguments split on spaces)
cases=(
  "apply invert PNG->PNG|apply invert big.png out.png|invert big.png out.png"
  "read PNG|apply invert big.png out.bmp|copy big.png out.v"
  "write PNG|apply invert big.bmp out.png|copy big.v out.png"
  "read JPEG|apply invert big.jpg out.bmp|copy big.jpg out.v"
  "write JPEG Q90|apply invert big.bmp out.jpg --quality 90|copy big.v out.jpg[Q=90]"
)
echo "| plughost operation | Threads | plughost (s) | vips (s) | Ratio | Target | Meets | plughost MB | vips MB |"
echo "|---|---|---:|---:|---:|---:|---|---:|---:|"
for threads in one default; do
  if [ "$threads" = one ]; then ours_threads=(--threads 1) vips_env=(env VIPS_CONCURRENCY=1)
  else ours_threads=() vips_env=(env -u VIPS_CONCURRENCY); fi
  for entry in "${cases[@]}"; do
    IFS='|' read -r label ours theirs <<<"$entry"
    rm -f ours.times theirs.times
    for ((i = 0; i < runs; i++)); do
      # shellcheck disable=SC2086
      measure ours "$ph" $ours "${ours_threads[@]}"
      # shellcheck disable=SC2086
      measure theirs "${vips_env[@]}" vips $theirs
    done
    a=$(median ours.times 1) b=$(median theirs.times 1)
    ma=$(median ours.times 4) mb=$(median theirs.times 4)
    awk -v l="$label" -v t="$threads" -v a="$a" -v b="$b" -v ma="$ma" -v mb="$mb" 'BEGIN {
      printf "| %s | %s | %.2f | %.2f | %.2f | ≤ 1 | %s | %.0f | %.0f |\n", l, t, a, b, a / b,
        a <= b ? "yes" : "no", ma / 1024, mb / 1024 }'
  done
done
echo
echo "PNG sizes: plughost $("$ph" apply invert big.bmp ours.png --threads 1 >/dev/null 2>&1; stat -c %s ours.png)," \
  "vips $(vips copy big.v theirs.png && stat -c %s theirs.png) bytes"
