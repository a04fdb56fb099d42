#!/usr/bin/env bash
# Runs every test on a fresh machine: set-up, the C++ tests through meson, then
# pytest against the module installed in .venv.
#   scripts/test.sh           release build in build/
#   scripts/test.sh --asan    the C++ tests under ASan and UBSan in build-asan/, then
#                             pytest against the sanitized extension built there
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--asan" ]; then
  scripts/setup.sh
  builddir=build-asan
  # Warnings are errors here only: an install with a newer compiler still builds.
  if [ ! -f "$builddir/build.ninja" ]; then
    meson setup "$builddir" -Dtests=true -Dbuildtype=debug -Db_sanitize=address,undefined -Db_lundef=false \
      -Dwerror=true >/dev/null
  fi
  # --quiet drops the progress lines but keeps what the compiler says.
  ninja -C "$builddir" --quiet
else
  # One compilation in build/ serves the installed module, the C++ tests and the lint.
  scripts/setup.sh --for-tests
  builddir=build
fi
meson test -C "$builddir" --print-errorlogs

if [ "${1:-}" != "--asan" ]; then
  .venv/bin/python -m pytest -q tests/python
else
  # The interpreter is not sanitized: the runtimes are preloaded for the
  # extension, and leak checking is off (the interpreter keeps memory at exit).
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  PYTHONPATH="$builddir/src/python" .venv/bin/python -m pytest -q -p no:cacheprovider tests/python
fi
