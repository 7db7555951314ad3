#!/usr/bin/env bash
# Makes the encrypted test archives anew and runs the host tests that type
# passwords at them, RUNS times (default 1000), stopping at the first
# failure. Their outcome must not depend on the random bytes of the
# archives' encryption headers. Run after ./run build:
#   tests/tools/password_loop.sh [RUNS]
# HOST_TESTS names another build of host_tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"
RUNS="${1:-1000}"
ARCHIVES=(infozip_enc.zip infozip_enc_store.zip 7z_enc.zip oem_password.zip ansi_password.zip two_passwords.zip)
# The encrypted creators' whole-tree case, the key and code-page tests, and
# the password policy of whole runs.
HOST_TESTS="${HOST_TESTS:-build/host/host_tests}"
FILTER="Creators/CreatorTest.*/8:Creators/CreatorTest.*/9:Creators/CreatorKeyTest.*:CryptTest.*"
FILTER+=":Forms/PasswordFormTest.*:EngineTest.*Password*:EngineTest.EmptyPasswordEndsTheAsking"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
start=$(date +%s)
for ((run = 1; run <= RUNS; run++)); do
  python3 tests/tools/make_archives.py "$WORK/archives" "${ARCHIVES[@]}"
  if ! PELLIX_REAL_ARCHIVES="$WORK/archives" "$HOST_TESTS" --gtest_filter="$FILTER" --gtest_brief=1 \
    >"$WORK/log" 2>&1; then
    cat "$WORK/log"
    rm -rf build/password-loop-failure
    cp -r "$WORK/archives" build/password-loop-failure
    echo "password loop: run $run of $RUNS failed; its archives are in build/password-loop-failure" >&2
    exit 1
  fi
done
echo "password loop: $RUNS runs passed in $(($(date +%s) - start)) s"
