#!/usr/bin/env bash
# Archive sizes of mksfx build with zlib and with libdeflate at every level,
# on every fourth file of the speed corpus (bench/mksfx_speed.sh): the
# measurement behind the level table in tools/mksfx/packer.cpp.
# Run after ./run build: bench/mksfx_levels.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/bench-mksfx"
MKSFX="${MKSFX:-$ROOT/dist/mksfx}"
"$ROOT/bench/mksfx_speed.sh" --corpus-only
QUARTER="$OUT/quarter"
if [ ! -f "$QUARTER/.complete" ]; then
  rm -rf "$QUARTER"
  (cd "$OUT/corpus" && find . -type f ! -name .complete | sort | awk 'NR % 4 == 1') | while IFS= read -r f; do
    mkdir -p "$QUARTER/$(dirname "$f")"
    ln "$OUT/corpus/$f" "$QUARTER/$f"
  done
  touch "$QUARTER/.complete"
fi
echo "corpus: $(find "$QUARTER" -type f ! -name .complete -printf '%s\n' | awk '{s += $1} END {print s}') bytes" \
  "in $(find "$QUARTER" -type f ! -name .complete | wc -l) files"
MODULE="${MODULE:-$ROOT/dist/zipsfx32.exe}"
printf '%-6s %-12s %-12s %s\n' level zlib libdeflate smaller
for level in 1 2 3 4 5 6 7 8 9; do
  sizes=()
  for library in zlib libdeflate; do
    MKSFX_DEFLATE=$library "$MKSFX" build -o "$OUT/level.exe" --module "$MODULE" --level $level "$QUARTER/" >/dev/null
    sizes+=($(($(stat -c %s "$OUT/level.exe") - $(stat -c %s "$MODULE"))))
  done
  winner=zlib
  [ "${sizes[1]}" -lt "${sizes[0]}" ] && winner=libdeflate
  printf '%-6s %-12s %-12s %s\n' $level "${sizes[0]}" "${sizes[1]}" $winner
done
rm -f "$OUT/level.exe"
