#!/usr/bin/env bash
# The library's main job end to end: a host program loads the built library
# as a till does and calls ConsultarSAT against a simulated Integrador
# working on two temporary folders.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null

# The i386 programs run directly, or under the emulator that the build chose.
emulator=$(sed -n 's/^VELMO_EMULATOR:STRING=//p' build/CMakeCache.txt)
run=()
[ -n "$emulator" ] && run=("$emulator" -L /)

work=$(mktemp -d /tmp/velmo-demo-XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/input" "$work/output" "$work/till"
"${run[@]}" build/tools/integrador_sim --input "$work/input" --output "$work/output" --seconds 60 &
sim_pid=$!

cp build/tools/velmo_host build/libvelmo_integrador.so "$work/till/"
cat > "$work/till/mfe.ini" <<INI
[DEFAULT]
INPUT_DIR=$work/input
OUTPUT_DIR=$work/output
INI

echo "ConsultarSAT(123) ->"
"${run[@]}" "$work/till/velmo_host" ConsultarSAT i:123 2>/dev/null
echo
