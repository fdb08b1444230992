#!/usr/bin/env bash
# Builds everything and runs every test: the suite; the release library under
# valgrind memcheck (scripts/memcheck.sh); the suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, leak detection included;
# an audit of what the suite wrote to the debug log; the fuzz targets for a
# bounded time each (VELMO_FUZZ_SECONDS, 30 unless set). Where the kernel
# runs no i386 programs they all run under the emulator that the build
# chose, and the checks that need a native kernel (memcheck, leak
# detection) are skipped with one line each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=/tmp/lib_velmo.log
log_from=$(stat -c %s "$log" 2>/dev/null || echo 0)

scripts/build.sh build
# The i386 programs run directly, or under the emulator that the build chose.
emulator=$(sed -n 's/^VELMO_EMULATOR:STRING=//p' build/CMakeCache.txt)
run=()
[ -n "$emulator" ] && run=("$emulator" -L /)

# The benchmark's smoke run (label bench) is left to scripts/bench.sh and `ctest -L bench`.
ctest --test-dir build -j"$jobs" --output-on-failure -LE bench

scripts/memcheck.sh build

# Under user-mode emulation: leak checking stops the world with ptrace,
# which the emulator lacks (LeakSanitizer hangs there); and the 32-bit
# sanitizer allocator expects no mapping above 3 GiB, which only a reserved
# guest address space of that size guarantees there (QEMU_RESERVED_VA,
# harmless when nothing emulates).
# The two binary-interface checks of the release library's symbol versions
# and dependencies do not apply to an instrumented build. The load tests run
# in the plain build only: instrumented and emulated, a call's short time
# limit can pass before the simulated Integrador answers it.
export QEMU_RESERVED_VA=0xbf000000
scripts/build.sh build-asan -DVELMO_SANITIZE=ON
detect_leaks=1
if [ -n "$emulator" ]; then
  detect_leaks=0
  echo "leak detection: skipped, LeakSanitizer needs ptrace, which $emulator lacks (sanitizer suite with detect_leaks=0)"
fi
ASAN_OPTIONS=detect_leaks=$detect_leaks:quarantine_size_mb=16 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE bench \
        -E '^(BinaryInterface\.(NeedsNoNewerGlibcOrLibstdcxxThanTheOldTills|NeedsOnlyTheUsualRuntimeLibraries)|Load\..*)$'

# No activation code in what the suite wrote to the debug log.
"${run[@]}" build/tools/velmo_log_audit "$log" "$log_from"

scripts/build.sh build-fuzz -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-clang.cmake -DVELMO_FUZZ=ON \
  -DVELMO_TESTS=OFF -DVELMO_FUZZ_SECONDS="${VELMO_FUZZ_SECONDS:-30}"
ctest --test-dir build-fuzz -L fuzz -j"$jobs" --output-on-failure
