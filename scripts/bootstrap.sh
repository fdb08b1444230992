#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12 (amd64 host,
# i386 target). Idempotent: when everything is present it only checks and exits.
set -euo pipefail

pkgs=(g++-multilib cmake make binutils libxml2-dev:i386 googletest)
# Kernels without 32-bit support run the i386 tests under user-mode emulation.
pkgs+=(qemu-user)
# The fuzz targets: clang, and its runtime (libFuzzer, sanitizers) for i386.
pkgs+=(clang-14 libclang-rt-14-dev)
# Memory checking where the kernel runs i386 natively: valgrind's 32-bit x86
# tool reads ld.so's symbols from the i386 debugging files.
pkgs+=(valgrind libc6-dbg:i386)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: missing packages: ${missing[*]} (run as root to install)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
# --no-remove: some i386 packages would replace the amd64 toolchain; refuse instead.
apt-get install -y -qq --no-remove --no-install-recommends "${missing[@]}"
