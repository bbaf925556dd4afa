#!/usr/bin/env bash
# The two test tiers.
#   tools/test.sh          quick tier: one optimised build without benchmarks, then the
#                          tests labelled "quick" (unit tests and a small set of end-to-end
#                          runs of every program); only what those tests need is built.
#   tools/test.sh --full   full tier: everything is built and every test runs, the Debian
#                          package test included; then every test but the slow, memory and
#                          package ones again under AddressSanitizer and UBSan; then every
#                          fuzz target briefly on its seed corpus.
#   tools/test.sh --full --no-sanitize   the full tier without the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
full=no
sanitize=yes
for arg in "$@"; do
  case "$arg" in
    --full) full=yes ;;
    --no-sanitize) sanitize=no ;;
    *) echo "usage: tools/test.sh [--full [--no-sanitize]]" >&2; exit 2 ;;
  esac
done

if [ "$full" = no ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCQ_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$jobs" --target cq-quick-tests
  ctest --test-dir build --output-on-failure -j"$jobs" -L quick
  exit 0
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCQ_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "$sanitize" = yes ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCQ_SANITIZE=ON -DCQ_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'slow|memory|package'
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
