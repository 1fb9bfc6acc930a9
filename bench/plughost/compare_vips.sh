#!/usr/bin/env bash
# plughost end to end beside the vips command, on one 8000 x 6000 picture made
# from the sample (enlarged, with noise so that it compresses like a photograph):
#
#   bench/plughost/compare_vips.sh [PLUGHOST] [RUNS]
#
# Each operation runs RUNS times (default 5), alternating the two programs; the
# script prints a Markdown table of the median wall time and peak memory of each
# and their ratios (plughost / vips: below 1 is faster or smaller), the time
# ratio against a target of 1 (no slower), and plughost's peak memory against
# the pictures the operation needs in memory, plus 10 %. Each operation runs
# twice over: both on one thread (plughost --threads 1, VIPS_CONCURRENCY=1),
# then both with their default threads. Reading and writing are measured
# through BMP and the vips format, whose cost is a copy: "read PNG" is PNG to
# BMP/.v, "write PNG" BMP/.v to PNG. plughost's effect is an invert, which vips
# also does; the scale to half is vips's shrink (the same box average), and the
# blend has no vips counterpart (its row shows plughost's memory only).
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

# The pictures an operation needs, in MiB: one 8000 x 6000 32-bit picture is
# 183.1; the scale to half adds the 4000 x 6000 first pass and the result, the
# blend the fill and the result.
picture=183.1

# case LABEL|PLUGHOST ARGS|VIPS ARGS (empty: none)|MIB NEEDED (arguments split on spaces)
cases=(
  "apply invert PNG->PNG|apply invert big.png out.png|invert big.png out.png|$picture"
  "read PNG|apply invert big.png out.bmp|copy big.png out.v|$picture"
  "write PNG|apply invert big.bmp out.png|copy big.v out.png|$picture"
  "read JPEG|apply invert big.jpg out.bmp|copy big.jpg out.v|$picture"
  "write JPEG Q90|apply invert big.bmp out.jpg --quality 90|copy big.v out.jpg[Q=90]|$picture"
  "apply scale to half PNG->PNG|apply scale big.png out.png --size 50%|shrink big.png out.png 2 2|$(awk -v p=$picture 'BEGIN { print p * 1.75 }')"
  "apply blend normal 50 % PNG->PNG|apply blend big.png out.png --fill big.png --opacity 50%||$(awk -v p=$picture 'BEGIN { print p * 3 }')"
)
echo "| plughost operation | Threads | plughost (s) | vips (s) | Ratio | Target | Meets" \
  "| plughost MB | vips MB | Needed MB | Memory target | Meets |"
echo "|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---|"
for threads in one default; do
  if [ "$threads" = one ]; then ours_threads=(--threads 1) vips_env=(env VIPS_CONCURRENCY=1)
  else ours_threads=() vips_env=(env -u VIPS_CONCURRENCY); fi
  for entry in "${cases[@]}"; do
    IFS='|' read -r label ours theirs needed <<<"$entry"
    rm -f ours.times theirs.times
    for ((i = 0; i < runs; i++)); do
      # shellcheck disable=SC2086
      measure ours "$ph" $ours "${ours_threads[@]}"
      # shellcheck disable=SC2086
      [ -z "$theirs" ] || measure theirs "${vips_env[@]}" vips $theirs
    done
    a=$(median ours.times 1) ma=$(median ours.times 4) b=- mb=-
    [ -z "$theirs" ] || { b=$(median theirs.times 1); mb=$(median theirs.times 4); }
    awk -v l="$label" -v t="$threads" -v a="$a" -v b="$b" -v ma="$ma" -v mb="$mb" \
      -v need="$needed" 'BEGIN {
      if (b == "-") time = sprintf("%.2f | – | – | ≤ 1 | –", a)
      else time = sprintf("%.2f | %.2f | %.2f | ≤ 1 | %s", a, b, a / b, a <= b ? "yes" : "no")
      theirs = mb == "-" ? "–" : sprintf("%.0f", mb / 1024)
      printf "| %s | %s | %s | %.0f | %s | %.0f | ≤ %.0f | %s |\n", l, t, time, ma / 1024, theirs,
        need, need * 1.1, ma / 1024 <= need * 1.1 ? "yes" : "no" }'
  done
done
echo
echo "PNG sizes: plughost $("$ph" apply invert big.bmp ours.png --threads 1 >/dev/null 2>&1; stat -c %s ours.png)," \
  "vips $(vips copy big.v theirs.png && stat -c %s theirs.png) bytes"
