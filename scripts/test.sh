#!/usr/bin/env bash
# Runs every test on a fresh machine: set-up, the C++ tests through meson, then
# pytest against the module installed in .venv.
#   scripts/test.sh           release build in build/
#   scripts/test.sh --asan    the C++ tests under ASan and UBSan in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

if [ "${1:-}" = "--asan" ]; then
  builddir=build-asan
  options=(-Dtests=true -Dbuildtype=debug -Db_sanitize=address,undefined -Db_lundef=false)
else
  builddir=build
  options=(-Dtests=true -Dbench=true)
fi
if [ ! -f "$builddir/build.ninja" ]; then
  meson setup "$builddir" "${options[@]}" >/dev/null
fi
ninja -C "$builddir" >/dev/null
meson test -C "$builddir" --print-errorlogs

if [ "${1:-}" != "--asan" ]; then
  .venv/bin/python -m pytest -q tests/python
fi
