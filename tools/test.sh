#!/usr/bin/env bash
# Builds everything and runs every test twice: once in an optimised build and once
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: tools/test.sh [--no-sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${1:-}" != "--no-sanitize" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCQ_SANITIZE=ON -DCQ_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'slow|memory'
fi

# Every fuzz target briefly on its seed corpus, so that a regression is caught.
bash tools/fuzz.sh 30

# ---- Windows (full tier only) ----------------------------------------------------
# The programs cross-built for Windows, their tests under wine and the zip
# (tools/build-windows.sh), then the Windows programs' bytes against this build's
# (tools/windows-e2e.sh).
if [ "${CQ_FULL:-1}" = 1 ]; then
  bash tools/build-windows.sh
  bash tools/windows-e2e.sh
fi
