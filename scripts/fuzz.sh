#!/usr/bin/env bash
# Builds the libFuzzer build (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every fuzz target for the given time, all targets at once.
#   scripts/fuzz.sh [seconds [workers per target]] [target...]
# Environment: LMV_FUZZ_BUILD_DIR (default build-fuzz), LMV_BUILD_JOBS (default 4).
# New inputs go to <build>/corpus/<target>/ (the saved corpus fuzz/corpus/<target>/
# seeds each run and is never written); crashes to <build>/artifacts/<target>/.
# A crash input that matters is copied into fuzz/corpus/<target>/ by hand, so that
# the corpus replay of the ordinary build keeps it as a regression test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
workers=${2:-1}
shift $(( $# > 2 ? 2 : $# )) || true
build=${LMV_FUZZ_BUILD_DIR:-"$here/build-fuzz"}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_decode fuzz_ytif fuzz_eps fuzz_export)

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DLMV_FUZZ=ON -DLMV_BUILD_TESTS=OFF \
  -DLMV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${LMV_BUILD_JOBS:-4}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs/$t"
  (
    cd "$build/logs/$t"
    # Fork mode: the workers share one corpus, and a crash is kept (in the
    # artifacts folder) without ending the run.
    "$build/bin/$t" -max_total_time="$seconds" -fork="$workers" -ignore_crashes=1 -ignore_ooms=1 \
      -ignore_timeouts=1 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "$here/fuzz/corpus/$t" \
      >"$build/logs/$t/main.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

echo "fuzz: results (executions, coverage, crashes)"
for t in "${targets[@]}"; do
  # The last status line of the fork mode carries the totals:
  # "#<runs>: cov: <n> ft: <n> corp: ... crash: <a>/<b>/<c> time: ..."
  last=$(grep -E '^#[0-9]+: cov: ' "$build/logs/$t/main.log" | tail -1 || true)
  runs=$(echo "$last" | sed -nE 's/^#([0-9]+):.*/\1/p')
  cov=$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  faults=$(echo "$last" | grep -oE 'oom/timeout/crash: [0-9/]+' || true)
  crashes=$(find "$build/artifacts/$t" -type f | wc -l)
  echo "  $t: ${runs:-0} executions, ${cov:-no coverage line}, ${faults:-no fault line}, $crashes saved inputs"
done
exit $status
