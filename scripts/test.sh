#!/usr/bin/env bash
# Builds and runs the whole test suite: the ordinary build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, linked as the
# shipped build is (the C++ runtime linked in), so that LeakSanitizer sees
# what that link mode leaves behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# nproc counts the processors this process may run on (a taskset or a
# container's limit included).
jobs=$(nproc)
# Many tests spend much of their time waiting for the programs they run
# (Pillow, Ghostscript, libtiff's tools, the command line) or for the disk:
# twice as many tests as processors keep the processors busy.
test_jobs=$((jobs * 2))

"$here/scripts/setup.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j "$test_jobs")

# Line tables only (-g1): a sanitizer's report still names function, file
# and line, and the build spends far less time writing debug information.
"$here/scripts/setup.sh" "$here/build-asan" -DLMV_SANITIZE=address,undefined -DLMV_STATIC_CXX_RUNTIME=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$test_jobs")
echo "test: all suites passed"
