#!/usr/bin/env bash
# Where the time of one lmvexport run goes: each output kind of the 4096 x
# 6144 picture once under perf (CPU-clock samples, all threads), the
# functions that took the most, in milliseconds of CPU. Without perf, the
# same under callgrind on a 1024 x 1536 picture (instructions, not time).
#
#   bash bench/profile.sh [BUILD_DIR] [KIND...]
#
# KIND: rgb_tif grey_tif pal_tif ycc_tif cmyk0_tif cmyk_tif rgb_eps grey_eps
# cmyk0_eps cmyk_eps png_tif jpg_tif palpng_tif, and cam_rgb_tif (an 8256 x
# 5504 JPEG, made only when asked for; default all but it). TOP sets the
# rows shown (12). Band writes run on a second thread when an export has more
# than one band; the stages are summed over all threads.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(rgb_tif grey_tif pal_tif ycc_tif cmyk0_tif cmyk_tif rgb_eps grey_eps cmyk0_eps cmyk_eps
                                 png_tif jpg_tif palpng_tif)
TOP=${TOP:-12}
PROFILE=${PROFILE:-/usr/share/color/icc/ghostscript/default_cmyk.icc}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DLMV_BUILD_BENCH=ON -DLMV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j4 >/dev/null
bin=$build/bin
work=$(mktemp -d /tmp/lmvbench-profile.XXXXXX)
trap 'rm -rf "$work"' EXIT

usePerf=0
if command -v perf >/dev/null && perf record -q -o "$work/probe.data" true >/dev/null 2>&1; then usePerf=1; fi
if [ $usePerf = 1 ]; then size=(4096 6144); else size=(1024 1536); fi
"$bin/lmvbench_inputs" "${size[@]}" "$work/in"
"$bin/lmvbench_codecs" "${size[@]}" "$work/in"
if [[ " ${kinds[*]} " == *" cam_rgb_tif "* ]]; then "$bin/lmvbench_codecs" 8256 5504 "$work/cam" jpeg; fi

args() {
  case $1 in
    rgb_tif) echo "$work/in.ppm $work/out.tif" ;;
    grey_tif) echo "$work/in.pgm $work/out.tif" ;;
    pal_tif) echo "$work/in-pal.tif $work/out.tif" ;;
    ycc_tif) echo "--ycc $work/in.ppm $work/out.tif" ;;
    cmyk0_tif) echo "--cmyk $work/in.ppm $work/out.tif" ;;
    cmyk_tif) echo "--profile $PROFILE $work/in.ppm $work/out.tif" ;;
    rgb_eps) echo "$work/in.ppm $work/out.eps" ;;
    grey_eps) echo "$work/in.pgm $work/out.eps" ;;
    cmyk0_eps) echo "--cmyk $work/in.ppm $work/out.eps" ;;
    cmyk_eps) echo "--profile $PROFILE $work/in.ppm $work/out.eps" ;;
    png_tif) echo "$work/in.png $work/out.tif" ;;
    jpg_tif) echo "$work/in.jpg $work/out.tif" ;;
    palpng_tif) echo "$work/in-pal.png $work/out.tif" ;;
    cam_rgb_tif) echo "$work/cam.jpg $work/out.tif" ;;
    *) echo "profile.sh: unknown kind $1" >&2; exit 2 ;;
  esac
}

for kind in "${kinds[@]}"; do
  rm -f "$work/out.tif" "$work/out.eps"
  # shellcheck disable=SC2046
  set -- $(args "$kind")
  if [ "$kind" = cam_rgb_tif ]; then shown="8256 x 5504"; else shown="${size[0]} x ${size[1]}"; fi
  echo "== $kind ($shown): lmvexport $*"
  if [ $usePerf = 1 ]; then
    perf record -q -F 2000 --call-graph dwarf,16384 -o "$work/perf.data" "$bin/lmvexport" -q "$@" >/dev/null 2>&1
    # At 2000 samples a second each sample stands for 0.5 ms of CPU. First the
    # stages (time spent in a function and everything it calls, all threads),
    # then the functions that took the most themselves.
    perf report -i "$work/perf.data" --stdio --children -n --sort symbol 2>/dev/null >"$work/children.txt"
    perf report -i "$work/perf.data" --stdio --no-children -n --sort dso,symbol -g none 2>/dev/null >"$work/self.txt"
    total=$(awk '/^ +[0-9.]+%/ { t += $2 } END { print t + 0 }' "$work/self.txt")
    echo "  stage (inclusive, all threads):"
    for stage in SrcOpenImage LMVIexport SrcReadBlock QxmEvaluateXform qxm::XformLut::apply \
                 convertImageBytes lmv_lwrite lmv_lwritev exit; do
      awk -v s="$stage" -v total="$total" '/^ +[0-9.]+%/ { sym = $0; sub(/^ +[^ ]+ +[^ ]+ +[^ ]+ +\[.\] /, "", sym); sub(/ +- +- *$/, "", sym)
                           if (sym == s && !seen) { seen = 1; p = $1; sub(/%/, "", p); printf "  %7.1f ms  %-24s %s%%\n", p * total / 100 / 2, s, p } }' \
        "$work/children.txt"
    done
    echo "  functions (self):"
    awk -v top="$TOP" '/^ +[0-9.]+%/ { n++; if (n <= top) { sym = $0; sub(/^ +[^ ]+ +[^ ]+ +[^ ]+ +/, "", sym); sub(/ +- +- *$/, "", sym); printf "  %7.1f ms  %6s  %-18s %s\n", $2 / 2, $1, $3, sym } }
                       END { }' "$work/self.txt"
    echo "  total $((total / 2)) ms of CPU"
  else
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$bin/lmvexport" -q "$@" >/dev/null 2>&1
    callgrind_annotate "$work/cg.out" 2>/dev/null | sed -n '/Ir/,$p' | head -$((TOP + 3))
  fi
done
