# Timing helpers of the plughost comparisons (sourced).

# measure NAME COMMAND...: appends "wall user system kilobytes" of one run of
# COMMAND to NAME.times; stops the script when the command fails.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o time.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat time.txt >>"$name.times"
}

# median FILE COLUMN: the median of that column (1 wall, 2 user, 3 system, 4 KB).
median() {
  sort -g -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}
