#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each one for the
# given number of seconds on a scratch copy of its seed corpus in fuzz/corpus/,
# after running once every input of tests/fuzz_regress/<target>/ (inputs that
# once failed).
# Exits non-zero when a target reports a finding (its reproducer is kept and named)
# or when a target cannot be built.
# The fuzzer's inputs follow a fixed seed (CQ_FUZZ_SEED, 1 unless set), so that a
# run over the same tree tries the same inputs first and a test run does not fail
# by chance; CQ_FUZZ_SEED=0 lets each run choose its own seed, to explore.
# Usage: tools/fuzz.sh [seconds-per-target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(avi_reader_fuzz y4m_input_fuzz lavf_input_fuzz roq_walker_fuzz codebook_cache_fuzz command_line_fuzz roq_decoder_fuzz)
fi
build="${CQ_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${CQ_FUZZ_JOBS:-2}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCQ_FUZZ=ON \
  -DCQ_BUILD_TESTS=OFF -DCQ_BUILD_BENCH=OFF -DCQ_BUILD_PREVIEW=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

scratch="$(mktemp -d /tmp/cq-fuzz-XXXXXX)"
findings=0
for t in "${targets[@]}"; do
  corpus="$scratch/$t/corpus"
  artifacts="$scratch/$t/artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$t"/* "$corpus"/
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="fuzz/$t.dict"); fi
  # Inputs that once failed, each run once: a crash or a timeout is a regression.
  regress=(tests/fuzz_regress/"$t"/*)
  if [ -e "${regress[0]}" ]; then
    if ! "$build/fuzz/$t" -timeout=20 -rss_limit_mb=2048 "${regress[@]}" >"$scratch/$t/regress.log" 2>&1; then
      findings=1
      echo "REGRESSION in $t; log kept in $scratch/$t/regress.log"
      grep -E 'ERROR|runtime error|fuzz invariant|Running:' "$scratch/$t/regress.log" | head -20 || true
      continue
    fi
    echo "== $t: ${#regress[@]} regression inputs pass"
  fi
  echo "== $t: ${seconds}s"
  if "$build/fuzz/$t" -seed="${CQ_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dict[@]}" "$corpus" >"$scratch/$t/log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|cov:)' "$scratch/$t/log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$scratch/$t/log" || true
  else
    findings=1
    echo "FINDING in $t; log and reproducer kept in $scratch/$t"
    grep -E 'ERROR|runtime error|fuzz invariant|Test unit written' "$scratch/$t/log" | head -20 || true
  fi
done

if [ "$findings" -ne 0 ]; then exit 1; fi
rm -rf "$scratch"
