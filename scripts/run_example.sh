#!/usr/bin/env bash
# Builds and installs the module into .venv when needed, then runs one cartridge
# (examples/hello.p8 unless given) with every kind of evidence into a run directory
# and prints the outcome. Arguments: [cartridge] [output_dir], relative to the
# current directory; the run directory defaults to ./runs/{name}-{timestamp}.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
exec "$root/.venv/bin/python" "$root/examples/run_example.py" "$@"
