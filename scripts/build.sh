#!/usr/bin/env bash
# Configures and builds the library, the tools and the tests into build/
# (or the folder given as $1, with further cmake options after it).
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/bootstrap.sh"
dir=${1:-build}
shift || true
cmake --no-warn-unused-cli -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
