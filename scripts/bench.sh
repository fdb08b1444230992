#!/usr/bin/env bash
# Builds everything and runs the benchmark, which prints its figures as
# Markdown (the README's performance section is made from them). Options go to the
# benchmark: --quick for a short smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null

# The i386 programs run directly, or under the emulator that the build chose.
emulator=$(sed -n 's/^VELMO_EMULATOR:STRING=//p' build/CMakeCache.txt)
run=()
if [ -n "$emulator" ]; then
  run=("$emulator" -L /)
  echo "Run under $("$emulator" --version | head -n 1) user-mode emulation."
fi
echo "Load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)."
echo
"${run[@]}" build/bench/velmo_bench "$@"
