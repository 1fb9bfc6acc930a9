#!/usr/bin/env bash
# plughost encrypt and decrypt beside "openssl enc -bf-cbc" on one file of random
# bytes, with the same key and IV:
#
#   bench/plughost/compare_openssl.sh [PLUGHOST] [RUNS] [MIB]
#
# Each direction runs RUNS times (default 5), alternating the two programs, on a
# file of MIB MiB (default 1024). The script checks that both give the same
# bytes and prints a Markdown table of the medians of the wall, user and system
# time and of the peak memory, with the ratios plughost / openssl of the wall
# time (target ≤ 1) and the system time (target ≤ 1.1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ph=$(realpath "${1:-$root/build/linux/bin/plughost}")
runs=${2:-5}
mib=${3:-1024}
ossl() { openssl enc -bf-cbc -provider legacy -provider default "$@"; }
if ! echo | ossl -K 00 -iv 0000000000000000 >/dev/null 2>&1; then
  echo "needs the openssl command with Blowfish (its legacy provider)" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/compare_openssl.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((mib << 20)) /dev/urandom >plain
printf '0123456789abcdef' >key
printf '01234567' >iv
chmod 600 key iv
hexkey=$(od -An -tx1 key | tr -d ' \n')
hexiv=$(od -An -tx1 iv | tr -d ' \n')
ossl -K "$hexkey" -iv "$hexiv" -in plain -out sealed

. "$root/bench/plughost/timing.sh"

echo "| plughost operation ($mib MiB) | plughost wall (s) | openssl wall (s) | Ratio | Target | Meets" \
  "| plughost system (s) | openssl system (s) | Ratio | Target | Meets | plughost user (s)" \
  "| openssl user (s) | plughost MB | openssl MB |"
echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---|---:|---:|---:|---:|"
for verb in encrypt decrypt; do
  if [ "$verb" = encrypt ]; then input=plain flag=-e; else input=sealed flag=-d; fi
  rm -f ours.times theirs.times
  for ((i = 0; i < runs; i++)); do
    measure ours "$ph" "$verb" --mode cbc --key-file key --iv-file iv "$input" ours.out
    measure theirs openssl enc -bf-cbc -provider legacy -provider default "$flag" \
      -K "$hexkey" -iv "$hexiv" -in "$input" -out theirs.out
  done
  cmp -s ours.out theirs.out || { echo "$verb: plughost and openssl differ" >&2; exit 1; }
  awk -v l="$verb CBC" -v w1="$(median ours.times 1)" -v w2="$(median theirs.times 1)" \
    -v u1="$(median ours.times 2)" -v u2="$(median theirs.times 2)" \
    -v s1="$(median ours.times 3)" -v s2="$(median theirs.times 3)" \
    -v m1="$(median ours.times 4)" -v m2="$(median theirs.times 4)" 'BEGIN {
    rw = w1 / w2; rs = s2 > 0 ? s1 / s2 : (s1 > 0 ? 99 : 1)
    printf "| %s | %.2f | %.2f | %.2f | ≤ 1 | %s | %.2f | %.2f | %.2f | ≤ 1.1 | %s | %.2f | %.2f | %.0f | %.0f |\n",
      l, w1, w2, rw, rw <= 1 ? "yes" : "no", s1, s2, rs, rs <= 1.1 ? "yes" : "no", u1, u2,
      m1 / 1024, m2 / 1024 }'
done
