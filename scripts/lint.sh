#!/usr/bin/env bash
# Checks the project's C++ against .clang-format and .clang-tidy (Lua's own
# sources under third_party/ are never passed to either).
#   scripts/lint.sh [--check] [BUILD_DIR]   format check, then clang-tidy with the
#                                           compile_commands.json of BUILD_DIR
#                                           (default build/); fails on any finding
#   scripts/lint.sh --fix                   rewrites the files in the format
# The tools come from scripts/setup.sh; the build dir from scripts/test.sh (or
# any `meson setup`), which also unpacks the Lua headers the sources include.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=--check
case "${1:-}" in
  --check | --fix) mode=$1; shift ;;
  -*) echo "usage: scripts/lint.sh [--check] [BUILD_DIR] | --fix" >&2; exit 2 ;;
esac
builddir=${1:-build}

for tool in clang-format-19 clang-tidy-19; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing; run scripts/setup.sh" >&2; exit 2; }
done

mapfile -t sources < <(git ls-files -- {src,tests,bench,fuzz}/'*.'{cpp,hpp})

if [ "$mode" = --fix ]; then
  clang-format-19 -i -- "${sources[@]}"
  exit 0
fi

if [ ! -f "$builddir/compile_commands.json" ]; then
  echo "lint: no $builddir/compile_commands.json; configure it first (scripts/test.sh sets up build/)" >&2
  exit 2
fi

status=0
clang-format-19 --dry-run --Werror -- "${sources[@]}" || status=1

# clang-tidy remembers the files it passed unchanged (scripts/tidy_cached.py).
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
python3 scripts/tidy_cached.py "$builddir" "${units[@]}" || status=1
exit $status
