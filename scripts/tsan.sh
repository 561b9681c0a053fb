#!/usr/bin/env bash
# Builds the libraries and tests under ThreadSanitizer into build-tsan and runs
# the test programs that start threads: the export tests (the driver's band
# writer, the modules through the driver, the fault sweeps, the command line)
# and the qxapi32 tests (its worker threads, fork and exit included). Any
# report fails the run.
#
#   bash scripts/tsan.sh [BUILD_DIR]
#
# JOBS (8) sets the build's and the runs' parallelism, FILTER a GoogleTest
# filter for every program (all tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-tsan}
filter=${FILTER:-*}
jobs=${JOBS:-8}

"$here/scripts/setup.sh" "$build" -DLMV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

programs=(driver_test cmyk_export_test eps_export_test tiff_export_test reliability_sweeps
          reliability_hostile test_lmvexport qxapi32_test)
# Some kernels place mappings where the sanitizer's shadow memory should be;
# without address-space randomisation every layout is one it knows.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

logs=$(mktemp -d /tmp/lmv-tsan.XXXXXX)
trap 'rm -rf "$logs"' EXIT
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
run() {  # program: runs it in the build's folder, its log kept when it fails
  local p=$1
  [ -x "$build/bin/$p" ] || { echo "tsan: $p was not built" >&2; return 1; }
  if (cd "$build" && timeout 900 "${norandom[@]}" "$build/bin/$p" --gtest_filter="$filter" \
        >"$logs/$p.log" 2>&1); then
    echo "tsan: $p clean ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$logs/$p.log" | tail -1 || true))"
  else
    echo "tsan: $p FAILED"
    grep -A30 -m1 "WARNING: ThreadSanitizer" "$logs/$p.log" || tail -30 "$logs/$p.log"
    return 1
  fi
}
start=$SECONDS
for p in "${programs[@]}"; do
  run "$p" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
echo "tsan: $((SECONDS - start)) s of runs, status $status"
exit $status
