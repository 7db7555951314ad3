#!/usr/bin/env bash
# A Wine that runs 32-bit Windows programs, kept apart from the host's: a
# Debian chroot with its own apt state under /var/lib/pellix-wine32
# (PELLIX_WINE32_DIR), entered in a private mount namespace, so that nothing
# it binds stays mounted and the host's wine64 stays as it is (installing
# wine32 on the host would change the loader that `wine` picks for every
# program).
#
# The way is chosen by running 32-bit code (tools/wine32_probe.py), not by
# reading the kernel's configuration: IA-32 emulation can be configured and
# still be switched off.
#   i386   the kernel runs 32-bit Linux programs: Debian 12 with the i386
#          architecture added and wine32:i386 beside wine64, Wine 8.0 as on
#          the host.
#   wow64  it does not, but lets a 64-bit process run 32-bit code: Debian
#          unstable's Wine 10, built in the new WoW64 mode (32-bit Windows
#          code inside the 64-bit Unix process), which needs no 32-bit Linux
#          program. Unstable moves, Wine calls the mode experimental, and the
#          Release file may be older than its Valid-Until date allows.
#   none   neither: setup says so and makes nothing; the tests of the 32-bit
#          module then fail.
#   qemu   only when asked for (PELLIX_WINE32_MODE=qemu): the i386 chroot
#          with qemu-user-static, its 32-bit programs run by qemu-i386
#          through a binfmt_misc entry of a private user namespace. Minutes
#          for each program start: for single tests by hand, not the suite.
# PELLIX_WINE32_MODE=i386|wow64|qemu forces one.
#
#   tools/wine32.sh setup        make the chroot (idempotent; fast when a
#                                complete one is there) and check that it
#                                runs 32-bit code; exit 1 when there is no way
#   tools/wine32.sh mode         the way of the complete chroot (exit 1: none)
#   tools/wine32.sh run CMD...   run CMD (a host program) in a new mount
#                                namespace in which the chroot sees /proc,
#                                /dev, /sys, /tmp and the repository at their
#                                own paths; CMD gets PELLIX_WINE32_ROOT, the
#                                chroot's folder, and starts Windows programs
#                                with: chroot "$PELLIX_WINE32_ROOT" /usr/bin/env
#                                -C FOLDER wine PROGRAM ... (tests/wine/wineenv.py)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BASE="${PELLIX_WINE32_DIR:-/var/lib/pellix-wine32}"
# Raised whenever the recipe below changes, so that an older chroot is made anew.
RECIPE=1
DBCS_LOCALE=ja_JP.UTF-8
# The chroot's packages: Wine, the locale the double-byte tests need, the
# fonts the host's Wine finds too.
PACKAGES_i386=(wine wine64 wine32:i386 locales fonts-liberation)
PACKAGES_wow64=(wine wine64 locales fonts-liberation)
PACKAGES_qemu=("${PACKAGES_i386[@]}" qemu-user-static)
# binfmt_misc entry for i386 ELF programs (the mask of qemu's own list).
BINFMT_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
BINFMT_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "wine32: $*"; }
fail() {
  echo "wine32: $*" >&2
  exit 1
}
probe() { python3 "$ROOT/tools/wine32_probe.py" "$1"; }

choose_mode() {
  case "${PELLIX_WINE32_MODE:-}" in
    i386 | wow64 | qemu)
      MODE="$PELLIX_WINE32_MODE"
      say "$MODE, as PELLIX_WINE32_MODE asks"
      ;;
    "")
      if probe i386; then
        MODE=i386
        say "this kernel runs 32-bit Linux programs: Wine 8.0 of Debian 12 with wine32:i386"
      elif probe compat; then
        MODE=wow64
        say "this kernel refuses 32-bit Linux programs (Exec format error) but runs 32-bit code" \
          "in a 64-bit process: Wine 10 of Debian unstable in WoW64 mode"
      else
        MODE=none
      fi
      ;;
    *) fail "PELLIX_WINE32_MODE must be i386, wow64 or qemu" ;;
  esac
}

no_way() {
  cat >&2 <<'TEXT'
wine32: ******************************************************************
wine32: NO 32-BIT WINE ON THIS MACHINE: its kernel runs no 32-bit x86 code.
wine32:   an i386 Linux program: Exec format error (wine32:i386 cannot run)
wine32:   32-bit code in a 64-bit process: the 32-bit code segment faults
wine32:   (Wine's WoW64 mode cannot run either)
wine32: The tests of the shipped 32-bit module (dist/zipsfx32.exe) cannot
wine32: run here; ./run test says so and tests the 64-bit module only
wine32: (PELLIX_REQUIRE_WINE32=1 makes it fail). PELLIX_WINE32_MODE=qemu
wine32: makes an emulated one for single tests (minutes a program start).
wine32: ******************************************************************
TEXT
}

mirror() {
  local uri
  uri="$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
  [ -n "$uri" ] || uri="$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)"
  echo "${uri:-http://deb.debian.org/debian}"
}

# Runs a command inside the chroot DIR with /proc, /dev and /sys bound, in a
# mount namespace of its own.
in_chroot() { # dir, command...
  local dir="$1"
  shift
  unshare -m --propagation private -- /bin/sh -ec '
    dir="$1"; shift
    for m in proc dev sys; do mount --rbind "/$m" "$dir/$m"; done
    exec chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"' sh "$dir" "$@"
}

make_chroot() { # mode, dir
  local mode="$1" dir="$2" suite=bookworm packages
  [ "$mode" = wow64 ] && suite=sid
  rm -rf "$dir"
  mkdir -p "$dir"
  say "debootstrap $suite into $dir ($(mirror))"
  debootstrap --variant=minbase "$suite" "$dir" "$(mirror)" >"$dir.debootstrap.log" 2>&1 ||
    fail "debootstrap failed; see $dir.debootstrap.log"
  # Unstable's Release file is valid for a week and may be older than that
  # here; the chroot checks signatures still.
  echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/10pellix-valid-until"
  echo 'APT::Install-Recommends "false";' >"$dir/etc/apt/apt.conf.d/10pellix-no-recommends"
  cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  case "$mode" in
    i386) packages=("${PACKAGES_i386[@]}") ;;
    wow64) packages=("${PACKAGES_wow64[@]}") ;;
    qemu) packages=("${PACKAGES_qemu[@]}") ;;
  esac
  [ "$mode" = wow64 ] || in_chroot "$dir" dpkg --add-architecture i386
  say "installing ${packages[*]}"
  in_chroot "$dir" apt-get update -qq >"$dir.apt.log" 2>&1 || fail "apt-get update failed; see $dir.apt.log"
  in_chroot "$dir" apt-get install -y -qq "${packages[@]}" >>"$dir.apt.log" 2>&1 ||
    fail "apt-get install failed; see $dir.apt.log"
  in_chroot "$dir" apt-get clean
  echo "$DBCS_LOCALE UTF-8" >"$dir/etc/locale.gen"
  in_chroot "$dir" locale-gen >/dev/null
  # Unstable keeps the server out of PATH; the tests call it by name.
  if [ ! -e "$dir/usr/bin/wineserver" ]; then
    local server
    server="$(cd "$dir" && find usr/lib -name wineserver -type f -perm -u+x | head -1)"
    [ -n "$server" ] || fail "no wineserver in the chroot"
    ln -sf "/$server" "$dir/usr/local/bin/wineserver"
  fi
}

# The chroot's Wine runs a 32-bit Windows program: wine32's cmd.exe in a new
# 64-bit prefix prints the processor architecture that a 32-bit process sees
# (x86). Under qemu that takes minutes, so there the probe's i386 program is
# run through the namespace's binfmt_misc entry instead.
check_chroot() { # mode, dir
  local mode="$1" dir="$2" out
  if [ "$mode" = qemu ]; then
    # shellcheck disable=SC2016
    run_in_namespace "$mode" "$dir" /bin/sh -c 'python3 "$0/tools/wine32_probe.py" i386' "$ROOT"
    return
  fi
  local cmd=/usr/lib/wine/i386-windows/cmd.exe
  [ -e "$dir$cmd" ] || cmd=/usr/lib/x86_64-linux-gnu/wine/i386-windows/cmd.exe
  out="$(
    # shellcheck disable=SC2016
    run_in_namespace "$mode" "$dir" /bin/sh -c '
      prefix="$(mktemp -d /tmp/pellix-wine32-check.XXXXXX)"
      export WINEPREFIX="$prefix/p" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
      w() { chroot "$PELLIX_WINE32_ROOT" /usr/bin/env -C /tmp "$@"; }
      w wineboot -i >/dev/null 2>&1
      w wine "$0" /c "echo arch=%PROCESSOR_ARCHITECTURE%" 2>/dev/null
      w wineserver -k >/dev/null 2>&1 || true
      rm -rf "$prefix"' "$cmd"
  )" || true
  grep -qx "arch=x86" <<<"$(tr -d '\r' <<<"$out")"
}

cmd_setup() {
  local ready
  if [ -z "${PELLIX_WINE32_MODE:-}" ] && ready="$(cmd_mode)"; then
    say "ready: $(sed -n 's/^wine=//p' "$BASE/$ready.stamp"), $ready ($BASE/$ready)"
    return
  fi
  choose_mode
  if [ "$MODE" = none ]; then
    no_way
    exit 1
  fi
  local dir="$BASE/$MODE" stamp="$BASE/$MODE.stamp"
  if [ -f "$stamp" ] && grep -qx "recipe=$RECIPE" "$stamp" && [ -x "$dir/usr/bin/wine" ]; then
    say "ready: $(sed -n 's/^wine=//p' "$stamp"), $MODE ($dir)"
    return
  fi
  [ "$(id -u)" = 0 ] || fail "making the chroot needs root"
  command -v debootstrap >/dev/null || fail "debootstrap is not installed"
  rm -f "$stamp"
  local start=$SECONDS
  make_chroot "$MODE" "$dir"
  say "checking that it runs 32-bit code"
  check_chroot "$MODE" "$dir" || fail "the chroot's Wine ran no 32-bit Windows program ($MODE)"
  local version
  version="Wine $(in_chroot "$dir" dpkg-query -W -f '${Version}' wine)"
  printf 'recipe=%s\nmode=%s\nwine=%s\n' "$RECIPE" "$MODE" "$version" >"$stamp"
  say "ready: $version, $MODE ($dir, $(du -sh "$dir" | cut -f1), $((SECONDS - start)) s)"
}

# The way of the complete chroot: the forced one, else i386, else wow64
# (qemu only when forced).
cmd_mode() {
  local m
  for m in ${PELLIX_WINE32_MODE:-i386 wow64}; do
    if [ -f "$BASE/$m.stamp" ] && grep -qx "recipe=$RECIPE" "$BASE/$m.stamp"; then
      echo "$m"
      return
    fi
  done
  return 1
}

# The namespace: the chroot's /proc, /dev, /sys and /tmp are the host's,
# and the repository is bound at its own path. The repository is made a
# shared mount first, so that a file system a test mounts below it later
# (a small tmpfs) shows in the chroot too. Under qemu the namespace is a
# user namespace's too (root stays root), with a binfmt_misc of its own.
run_in_namespace() { # mode, dir, command...
  local mode="$1" dir="$2" user=()
  shift 2
  [ "$mode" = qemu ] && user=(--user --map-user=0 --map-group=0)
  unshare "${user[@]}" -m --propagation private -- /bin/sh -ec '
    mode="$1" dir="$2" repo="$3" magic="$4" mask="$5"; shift 5
    if [ "$mode" = qemu ]; then
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
      printf ":pellix-i386:M::$magic:$mask:$dir/usr/bin/qemu-i386-static:F" >/proc/sys/fs/binfmt_misc/register
    fi
    for m in proc dev sys tmp; do mount --rbind "/$m" "$dir/$m"; done
    mount --bind "$repo" "$repo"
    mount --make-rshared "$repo"
    mkdir -p "$dir$repo"
    mount --rbind "$repo" "$dir$repo"
    export PELLIX_WINE32_ROOT="$dir" PELLIX_WINE32_WAY="$mode"
    exec "$@"' sh "$mode" "$dir" "$ROOT" "$BINFMT_MAGIC" "$BINFMT_MASK" "$@"
}

cmd_run() {
  local mode
  mode="$(cmd_mode)" || fail "no 32-bit Wine: ./run setup makes it"
  [ $# -gt 0 ] || fail "usage: tools/wine32.sh run COMMAND..."
  run_in_namespace "$mode" "$BASE/$mode" "$@"
}

case "${1:-}" in
  setup) cmd_setup ;;
  mode) cmd_mode ;;
  run)
    shift
    cmd_run "$@"
    ;;
  *)
    sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
