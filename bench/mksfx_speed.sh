#!/usr/bin/env bash
# Speed of mksfx against the usual tools, on a 200 MB folder made here
# (about 120 MB of shared libraries and programs copied from /usr/lib, about
# 80 MB of generated text): hyperfine, one run each.
#   mksfx build             against  zip -6 -r
#   mksfx test              against  7z t -mmt=1 (single thread)
# Prints both ratios, and the peak resident memory of mksfx build and of
# mksfx test (one more run each). Run by ./run bench mksfx after ./run build
# (--corpus-only: only make the folder, for bench/mksfx_levels.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/bench-mksfx"
CORPUS="$OUT/corpus"
MKSFX="${MKSFX:-$ROOT/dist/mksfx}"
MODULE="${MODULE:-$ROOT/dist/zipsfx32.exe}"

make_corpus() {
  rm -rf "$CORPUS"
  mkdir -p "$CORPUS/bin" "$CORPUS/text"
  # Binaries: regular files only (links resolved), in sorted order, up to
  # 120 MB.
  local total=0 limit=$((120 * 1024 * 1024)) n=0
  while IFS= read -r -d '' f; do
    local size
    size=$(stat -L -c %s "$f")
    [ "$size" -gt $((8 * 1024 * 1024)) ] && continue
    [ $((total + size)) -gt "$limit" ] && break
    n=$((n + 1))
    cp -L "$f" "$CORPUS/bin/$n-$(basename "$f")"
    total=$((total + size))
  done < <(find /usr/lib/x86_64-linux-gnu /usr/bin -type f -print0 | sort -z)
  # Text: log and source-like lines from a fixed seed, 80 files of 1 MB.
  python3 - "$CORPUS/text" <<'PY'
import random, sys, os
random.seed(7)
words = open("/usr/share/dict/words").read().split() if os.path.exists("/usr/share/dict/words") else \
    ["alpha", "beta", "gamma", "delta", "extract", "member", "archive", "folder", "install", "window", "buffer",
     "table", "value", "error", "module", "script", "setup", "message", "dialog", "control", "progress"]
for i in range(80):
    lines = []
    size = 0
    while size < 1 << 20:
        kind = random.random()
        if kind < 0.5:
            line = "2024-%02d-%02d %02d:%02d:%02d [%s] %s" % (random.randint(1, 12), random.randint(1, 28),
                random.randint(0, 23), random.randint(0, 59), random.randint(0, 59),
                random.choice(["INFO", "WARN", "DEBUG", "ERROR"]),
                " ".join(random.choice(words) for _ in range(random.randint(4, 14))))
        else:
            line = "    %s = %s(%s, %d);" % (random.choice(words), random.choice(words), random.choice(words),
                                             random.randint(0, 99999))
        lines.append(line)
        size += len(line) + 1
    with open(os.path.join(sys.argv[1], "log%02d.txt" % i), "w") as f:
        f.write("\n".join(lines) + "\n")
PY
}

mkdir -p "$OUT"
[ -f "$CORPUS/.complete" ] || {
  make_corpus
  touch "$CORPUS/.complete"
}
[ "${1:-}" = --corpus-only ] && exit 0
echo "corpus: $(du -sb "$CORPUS" | cut -f1) bytes in $(find "$CORPUS" -type f | wc -l) files"

SEVEN="$(command -v 7z || command -v 7zz || command -v 7za)"
cd "$OUT"
hyperfine --runs 1 --export-json build.json \
  -n "mksfx build" "rm -f setup.exe; $MKSFX build -o setup.exe --module $MODULE corpus" \
  -n "zip -6 -r" "rm -f corpus.zip; zip -q -6 -r corpus.zip corpus"
hyperfine --runs 1 --export-json test.json \
  -n "mksfx test" "$MKSFX test setup.exe >/dev/null" \
  -n "7z t -mmt=1" "$SEVEN t -mmt=1 corpus.zip >/dev/null"
echo "sizes: setup.exe $(stat -c %s setup.exe) bytes (module $(stat -c %s "$MODULE")), corpus.zip $(stat -c %s corpus.zip) bytes"
python3 - <<'PY'
import json
for name in ("build", "test"):
    r = {x["command"]: x["mean"] for x in json.load(open(name + ".json"))["results"]}
    (a, ta), (b, tb) = r.items()
    print("%s: %s %.2f s, %s %.2f s: %s takes %.2f of the time" % (name, a, ta, b, tb, a, ta / tb))
PY
python3 - "$MKSFX" "$MODULE" <<'PY'
import resource, subprocess, sys
mksfx, module = sys.argv[1], sys.argv[2]
for args in (["build", "-o", "setup.exe", "--module", module, "corpus"], ["test", "setup.exe"]):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run([mksfx] + args, check=True, stdout=subprocess.DEVNULL)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("mksfx %s: peak resident memory %.1f MB%s" % (args[0], peak / 1024, "" if peak > before else " (at most)"))
PY
