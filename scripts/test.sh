#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
# The benchmark's smoke run (label bench) is left to scripts/bench.sh and `ctest -L bench`.
ctest --test-dir build -j"$(nproc)" --output-on-failure -LE bench
