#!/usr/bin/env bash
# The project's Markdown as a reader meets it: check_docs.sh SOURCE
# The README's first screen says what this is, the two commands, plughost at work
# and where the reference and the bundle are; every relative link of the README
# and the other documents points at a file that exists, and a link to a heading
# of a Markdown file at a heading it has.
set -uo pipefail
cd "$1" || exit 1
failures=0
fail() {
  echo "docs: FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the first screen ---------------------------------------------------------
screen=$(head -n 40 README.md)
for text in './run demo' './run test' 'docs/reference/' 'dist/norvik-' 'plug-in folder'; do
  grep -qF -- "$text" <<<"$screen" || fail "README's first 40 lines lack \"$text\""
done
examples=$(grep -c '^plughost [a-z]' <<<"$screen")
[ "$examples" -ge 3 ] || fail "README's first 40 lines show $examples plughost examples, not 3"

# --- links ------------------------------------------------------------------------
# Markdown outside fenced code blocks.
prose() { awk '/^```/ {code = !code; next} !code' "$1"; }
# The anchors of a Markdown file's headings, as renderers make them.
anchors() {
  prose "$1" | grep -E '^#{1,6} ' | sed -E 's/^#+ +//' | tr 'A-Z' 'a-z' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

declare -A anchors_of=()
documents=(README.md bench/README.md fuzz/README.md dialkeep/README.md)
while IFS= read -r file; do documents+=("$file"); done < <(find docs -name '*.md' | sort)
checked=0
for document in "${documents[@]}"; do
  [ -f "$document" ] || {
    fail "$document is missing"
    continue
  }
  base=$(dirname "$document")
  while IFS= read -r link; do
    target=${link#](}
    target=${target%)}
    case $target in
      *://* | mailto:*) continue ;;
    esac
    path=${target%%#*} anchor=
    [[ $target == *#* ]] && anchor=${target#*#}
    resolved=$document
    if [ -n "$path" ]; then
      resolved=$base/$path
      [ -e "$resolved" ] || {
        fail "$document: link $target: no $resolved"
        continue
      }
    fi
    if [ -n "$anchor" ] && [[ $resolved == *.md ]]; then
      [ -n "${anchors_of[$resolved]+set}" ] || anchors_of[$resolved]=$(anchors "$resolved")
      grep -qxF -- "$anchor" <<<"${anchors_of[$resolved]}" ||
        fail "$document: link $target: $resolved has no heading #$anchor"
    fi
    checked=$((checked + 1))
  done < <(prose "$document" | grep -oE '\]\([^) ]+\)')
done

if [ $failures -gt 0 ]; then
  echo "docs: $failures failures" >&2
  exit 1
fi
echo "docs: the README's first screen, and $checked links in ${#documents[@]} documents, checked"
