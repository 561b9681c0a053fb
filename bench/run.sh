#!/usr/bin/env bash
# Side-by-side benchmark of the command line lmvexport against the peers
# installed on this machine, on the same input and output kind: a 4096 x 6144
# photo-like picture from a binary PPM (its grey PGM, its palette TIFF) into a
# fresh uncompressed file. Whole-process wall time, medians over all runs,
# the tools taking turns round by round; then one run of each under a peak
# memory meter. Peers that are not installed are skipped.
#
#   bash bench/run.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench beside this folder; it is configured with
# -DLMV_BUILD_BENCH=ON and built when needed. Environment: ROUNDS (3) and RUNS
# (3 per round) set the number of runs, WIDTH and HEIGHT the picture (4096 x
# 6144), PROFILE the CMYK output profile, KEEP=1 keeps the work folder,
# LMVEXPORT another lmvexport binary to measure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-3}
WIDTH=${WIDTH:-4096}
HEIGHT=${HEIGHT:-6144}
PROFILE=${PROFILE:-/usr/share/color/icc/ghostscript/default_cmyk.icc}
SRGB=${SRGB:-/usr/share/color/icc/ghostscript/srgb.icc}
PY=/usr/bin/python3

command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is needed" >&2; exit 1; }
[ -x "$PY" ] || { echo "run.sh: $PY is needed for the summary" >&2; exit 1; }

# ---- build ------------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DLMV_BUILD_BENCH=ON -DLMV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j4 >/dev/null || echo "run.sh: the build reported errors; going on with what was built" >&2
bin=$build/bin
lmvexport=${LMVEXPORT:-$bin/lmvexport}
[ -x "$lmvexport" ] || { echo "run.sh: $lmvexport was not built" >&2; exit 1; }

work=$(mktemp -d /tmp/lmvbench-run.XXXXXX)
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work/json" "$work/out" "$work/mem"

# ---- inputs, made by our own program, the same bytes every time --------------------
"$bin/lmvbench_inputs" "$WIDTH" "$HEIGHT" "$work/in"
PPM=$work/in.ppm PGM=$work/in.pgm PAL=$work/in-pal.tif
# tificc reads TIFF only: the floor writer's RGB TIFF of the same picture.
RGBTIF=$work/in-rgb.tif
"$bin/lmvbench_floor" "$PPM" "$RGBTIF"

# ---- the contenders ----------------------------------------------------------------
# ImageMagick: the real binary, not a wrapper script that may stand in front of it.
IM=""
for c in /usr/bin/convert-im6.q16 /usr/bin/convert /usr/bin/magick; do
  if [ -x "$c" ] && head -c 4 "$c" | grep -qv '#!'; then IM=$c; break; fi
done
have() { command -v "$1" >/dev/null 2>&1; }
havePil() { "$PY" -c 'import PIL' 2>/dev/null; }
havePilCms() { "$PY" -c 'from PIL import ImageCms' 2>/dev/null; }
haveProfiles() { [ -r "$PROFILE" ] && [ -r "$SRGB" ]; }
imCan() { # ImageMagick's security policy may forbid a coder (often PS and EPS)
  [ -n "$IM" ] && "$IM" -size 4x4 xc:gray -compress None "$1:$work/imcheck" 2>/dev/null
}

pil() { echo "$PY -c \"from PIL import Image; Image.open('$1').save('$2')\""; }
pilCmyk() {
  echo "$PY -c \"from PIL import Image, ImageCms; ImageCms.profileToProfile(Image.open('$1'), '$SRGB', '$PROFILE', renderingIntent=0, outputMode='CMYK').save('$2')\""
}

# Each case: id, label, then lines "tool|command" with @OUT@ for the output file.
cases=()
declare -A CMDS LABEL
addCase() { cases+=("$1"); LABEL[$1]=$2; CMDS[$1]=""; }
add() { CMDS[$1]+="$2|$3"$'\n'; }

addCase rgb_tif "RGB TIFF (PPM in)"
add rgb_tif lmvexport "$lmvexport -q $PPM @OUT@"
add rgb_tif floor "$bin/lmvbench_floor $PPM @OUT@"
have gm && add rgb_tif gm "gm convert $PPM -compress None @OUT@"
[ -n "$IM" ] && add rgb_tif imagemagick "$IM $PPM -compress None @OUT@"
have pamtotiff && add rgb_tif pamtotiff "pamtotiff $PPM > @OUT@"
havePil && add rgb_tif pillow "$(pil "$PPM" @OUT@)"

addCase grey_tif "grey -> colour-mapped TIFF (PGM in; peers write grey TIFF)"
add grey_tif lmvexport "$lmvexport -q $PGM @OUT@"
have gm && add grey_tif gm "gm convert $PGM -compress None @OUT@"
[ -n "$IM" ] && add grey_tif imagemagick "$IM $PGM -compress None @OUT@"
have pamtotiff && add grey_tif pamtotiff "pamtotiff $PGM > @OUT@"
havePil && add grey_tif pillow "$(pil "$PGM" @OUT@)"

addCase pal_tif "palette -> colour-mapped TIFF (palette TIFF in)"
add pal_tif lmvexport "$lmvexport -q $PAL @OUT@"
have gm && add pal_tif gm "gm convert $PAL -compress None @OUT@"
[ -n "$IM" ] && add pal_tif imagemagick "$IM $PAL -compress None @OUT@"
have tiffcp && add pal_tif tiffcp "tiffcp -c none $PAL @OUT@"
have tifftopnm && have pamtotiff && add pal_tif "tifftopnm+pamtotiff" "tifftopnm $PAL 2>/dev/null | pamtotiff > @OUT@"
havePil && add pal_tif pillow "$(pil "$PAL" @OUT@)"

addCase rgb_eps "RGB hex EPS (PPM in)"
add rgb_eps lmvexport "$lmvexport -q $PPM @OUT@"
have gm && add rgb_eps gm "gm convert $PPM -compress None eps:@OUT@"
imCan eps && add rgb_eps imagemagick "$IM $PPM -compress None eps:@OUT@"
have pnmtops && add rgb_eps pnmtops "pnmtops -noturn $PPM 2>/dev/null > @OUT@"
havePil && add rgb_eps pillow "$(pil "$PPM" @OUT@)"

addCase grey_eps "grey hex EPS (PGM in)"
add grey_eps lmvexport "$lmvexport -q $PGM @OUT@"
have gm && add grey_eps gm "gm convert $PGM -compress None eps:@OUT@"
imCan eps && add grey_eps imagemagick "$IM $PGM -compress None eps:@OUT@"
have pnmtops && add grey_eps pnmtops "pnmtops -noturn $PGM 2>/dev/null > @OUT@"
havePil && add grey_eps pillow "$(pil "$PGM" @OUT@)"

if haveProfiles; then
  addCase cmyk_tif "CMYK TIFF, ICC profile (PPM in; tificc: RGB TIFF in)"
  add cmyk_tif lmvexport "$lmvexport -q --profile $PROFILE $PPM @OUT@"
  have gm && add cmyk_tif gm "gm convert $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None @OUT@"
  [ -n "$IM" ] && add cmyk_tif imagemagick "$IM $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None @OUT@"
  have tificc && add cmyk_tif "tificc -n" "tificc -n -t0 -o$PROFILE $RGBTIF @OUT@"
  havePilCms && add cmyk_tif pillow "$(pilCmyk "$PPM" @OUT@)"

  addCase cmyk_eps "CMYK hex EPS, ICC profile (PPM in)"
  add cmyk_eps lmvexport "$lmvexport -q --profile $PROFILE $PPM @OUT@"
  have gm && add cmyk_eps gm "gm convert $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None eps:@OUT@"
  imCan eps && add cmyk_eps imagemagick "$IM $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None eps:@OUT@"
  havePilCms && add cmyk_eps pillow "$(pilCmyk "$PPM" @OUT@)"
else
  echo "run.sh: no $PROFILE or $SRGB; the ICC cases are skipped" >&2
fi

# Our kinds without a peer, for the record.
addCase ycc_tif "YCbCr TIFF (ours only)"
add ycc_tif lmvexport "$lmvexport -q --ycc $PPM @OUT@"
addCase cmyk0_tif "CMYK TIFF, built-in separation (ours only)"
add cmyk0_tif lmvexport "$lmvexport -q --cmyk $PPM @OUT@"
addCase cmyk0_eps "CMYK EPS, built-in separation (ours only)"
add cmyk0_eps lmvexport "$lmvexport -q --cmyk $PPM @OUT@"

ext() { case $1 in *_eps) echo eps ;; *) echo tif ;; esac; }
slug() { echo "$1" | tr -c 'A-Za-z0-9_\n' '_'; }

# ---- timing: rounds of every case, the tools of a case taking turns ---------------
echo "Timing ${WIDTH}x${HEIGHT}: $ROUNDS rounds of $RUNS runs per tool (work folder $work)" >&2
for ((round = 1; round <= ROUNDS; round++)); do
  for c in "${cases[@]}"; do
    mapfile -t lines < <(printf '%s' "${CMDS[$c]}")
    n=${#lines[@]}
    for ((k = 0; k < n; k++)); do
      line=${lines[$(((k + round - 1) % n))]}   # rotate who goes first
      tool=${line%%|*} cmd=${line#*|}
      out="$work/out/$c.$(slug "$tool").$(ext "$c")"
      cmd=${cmd//@OUT@/$out}
      json="$work/json/$c.$(slug "$tool").$round.json"
      if ! hyperfine --runs "$RUNS" --style none --prepare "rm -f $out" \
             --export-json "$json" "$cmd" >/dev/null 2>"$work/json/$c.$(slug "$tool").err"; then
        echo "  $c $tool: failed ($(tail -1 "$work/json/$c.$(slug "$tool").err"))" >&2
        rm -f "$json"
      fi
      rm -f "$out"
    done
  done
  echo "  round $round done" >&2
done

# ---- peak memory: one run of each, fresh output -----------------------------------
# GNU time's %M is the largest resident set of the process tree it waited for;
# without it, Python's resource counters of the children give the same figure.
for c in "${cases[@]}"; do
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    tool=${line%%|*} cmd=${line#*|}
    out="$work/out/$c.$(slug "$tool").$(ext "$c")"
    cmd=${cmd//@OUT@/$out}
    rm -f "$out"
    memfile="$work/mem/$c.$(slug "$tool")"
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f %M -o "$memfile" sh -c "$cmd" </dev/null >/dev/null 2>&1 || rm -f "$memfile"
    else
      "$PY" -c 'import resource,subprocess,sys
r = subprocess.run(["sh", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 else "")' \
        "$cmd" </dev/null >"$memfile" || rm -f "$memfile"
    fi
    if [ "$c.$tool" = rgb_tif.lmvexport ] && [ -f "$out" ]; then cp "$out" "$work/ours-rgb.tif"; fi
    if [ "$c.$tool" = rgb_tif.floor ] && [ -f "$out" ]; then cp "$out" "$work/floor-rgb.tif"; fi
    rm -f "$out"
  done < <(printf '%s' "${CMDS[$c]}")
done

# The floor must write what we write, or it is not the floor of our export.
if [ -f "$work/ours-rgb.tif" ] && [ -f "$work/floor-rgb.tif" ]; then
  if cmp -s "$work/ours-rgb.tif" "$work/floor-rgb.tif"; then
    FLOOR_SAME=yes
  else
    FLOOR_SAME=no
  fi
else
  FLOOR_SAME=unknown
fi

# ---- summary -----------------------------------------------------------------------
{
  for c in "${cases[@]}"; do printf '%s\t%s\n' "$c" "${LABEL[$c]}"; done
} >"$work/cases.tsv"
"$PY" "$here/summary.py" "$work" "$WIDTH" "$HEIGHT" "$FLOOR_SAME"
