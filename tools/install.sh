#!/usr/bin/env bash
# Installs what ./run build left in dist/ below PREFIX (default /usr/local),
# as ./run install does after building:
#   PREFIX/bin/mksfx
#   PREFIX/share/pellix-sfx/zipsfx32.exe, zipsfx64.exe   where mksfx finds the module by default
#   PREFIX/share/pellix-sfx/demo/                        the demo's script and files
#   PREFIX/share/doc/pellix-sfx/                         README.md, ARCHITECTURE.md and docs/
#   PREFIX/share/man/man1/mksfx.1                        made by mksfx --man from its command table
# Files already there are replaced; nothing else is touched.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${1:-/usr/local}"
for f in dist/mksfx dist/zipsfx32.exe dist/zipsfx64.exe; do
  if [ ! -f "$ROOT/$f" ]; then
    echo "install: $f is missing; run ./run build first" >&2
    exit 1
  fi
done
SHARE="$PREFIX/share/pellix-sfx"
DOC="$PREFIX/share/doc/pellix-sfx"
MAN="$PREFIX/share/man/man1"
install -d "$PREFIX/bin" "$SHARE/demo" "$DOC/docs" "$MAN"
install -m 755 "$ROOT/dist/mksfx" "$PREFIX/bin/mksfx"
install -m 644 "$ROOT/dist/zipsfx32.exe" "$ROOT/dist/zipsfx64.exe" "$SHARE/"
cp -R "$ROOT/tools/demo/." "$SHARE/demo/"
install -m 644 "$ROOT/README.md" "$ROOT/ARCHITECTURE.md" "$DOC/"
install -m 644 "$ROOT"/docs/*.md "$ROOT"/docs/*.png "$DOC/docs/"
# Written whole, then moved into place: a page cut short is never left.
"$ROOT/dist/mksfx" --man >"$MAN/mksfx.1.part"
chmod 644 "$MAN/mksfx.1.part"
mv "$MAN/mksfx.1.part" "$MAN/mksfx.1"
echo "install: mksfx in $PREFIX/bin, the modules and the demo in $SHARE, the documents in $DOC," \
  "the manual page in $MAN/mksfx.1"
