#!/usr/bin/env bash
# Builds and runs the whole test suite: the ordinary build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, linked as the
# shipped build is (the C++ runtime linked in), so that LeakSanitizer sees
# what that link mode leaves behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$here/scripts/setup.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

"$here/scripts/setup.sh" "$here/build-asan" -DLMV_SANITIZE=address,undefined -DLMV_STATIC_CXX_RUNTIME=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$jobs")
echo "test: all suites passed"
