#!/usr/bin/env bash
# Builds the libraries and tests under ThreadSanitizer into build-tsan and runs
# the test programs that start threads: the export tests (the driver's band
# writer and strip encoders, the modules through the driver, the compressed
# modules, the fault sweeps, the command line),
# the qxapi32 tests (its worker threads, fork and exit included) and the
# source library's tests of its decoder thread and warning queue. Any report
# fails the run.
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

programs=(driver_test cmyk_export_test eps_export_test tiff_export_test compress_test reliability_sweeps
          reliability_hostile test_lmvexport qxapi32_test qxapi32_process_test qxapi32_transform_test
          srclib_stream_test srclib_messages_test srclib_raw_rows_test srclib_png_paths_test srclib_jpeg_strips_test)
# Some kernels place mappings where the sanitizer's shadow memory should be;
# without address-space randomisation every layout is one it knows.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

logs=$(mktemp -d /tmp/lmv-tsan.XXXXXX)
trap 'rm -rf "$logs"' EXIT
# A forked child of a threaded test starts threads of its own (the fork
# tests check it works alone), which the sanitizer refuses unless told.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ${TSAN_OPTIONS:-}"
status=0
# The source library's fork cases fork while its decoder thread runs and have
# the child start one of its own; the sanitizer loses track of such a child
# ("dup thread with used id") whatever the code does, so they are left out
# here (the ordinary and AddressSanitizer builds run them).
skipOf() {
  case $1 in
    srclib_*) echo "*ForkDuringAPass*:*AChildForked*" ;;
    *) echo "" ;;
  esac
}
run() {  # program: runs it in the build's folder, its log kept when it fails
  local p=$1 skip
  skip=$(skipOf "$p")
  [ -x "$build/bin/$p" ] || { echo "tsan: $p was not built" >&2; return 1; }
  if (cd "$build" && timeout 900 "${norandom[@]}" "$build/bin/$p" --gtest_filter="$filter${skip:+-$skip}" \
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
