#!/usr/bin/env bash
# Side-by-side benchmark of the command line lmvexport against the peers that
# do the same job, whole process, each run into a fresh output file. Every
# command (ours and the peers') is run once first and must exit 0 and write
# its output; one that fails is reported and left out, never timed. Then the
# tools of each case take turns, round by round (medians over all runs), and
# each is run once more under a peak-memory meter. summary.py prints the
# table and the goals met or missed.
#
#   bash bench/run.sh [BUILD_DIR]
#
# Cases, chosen with CASES (default all; ids or group names, space separated):
#   ppm    4096 x 6144 picture from PPM/PGM/palette TIFF: rgb_tif grey_tif
#          pal_tif rgb_eps grey_eps cmyk_tif cmyk_eps ycc_tif cmyk0_tif cmyk0_eps
#   codec  the same picture as PNG, JPEG (quality 90) and palette PNG into TIFF,
#          beside the decode alone (libpng or libjpeg, and the source-image
#          library's own path): png_tif jpg_tif palpng_tif
#   icc    CMYK TIFF with --input-profile and --intent relative: icc_tif
#          (skipped while lmvexport has no such options)
#   small  a 64 x 64 export: small_tif
#   big    10000 x 30000 smooth RGB PNG into RGB and grey EPS: big_eps big_grey_eps
#   camera an 8256 x 5504 JPEG (a 45-megapixel camera's photo) into all eight
#          kinds: cam_rgb_tif (beside vips copy and the decode alone),
#          cam_cmyk_tif (ICC profile, beside vips icc_transform and the decode
#          alone), cam_pal_tif cam_cmyk0_tif cam_ycc_tif
#          cam_rgb_eps cam_grey_eps cam_cmyk_eps
#   compress  the picture into Deflate and LZW TIFF beside vips tiffsave and gm,
#          and into Flate EPS beside our hex EPS: deflate_tif lzw_tif flate_eps;
#          the big PNG into Deflate TIFF: big_deflate_tif
#   batch  2000 PNGs of 256 x 256 into TIFF: batch (skipped while lmvexport
#          has no -o DIR batch mode)
# e.g. CASES="ppm small" bash bench/run.sh, or CASES=rgb_tif.
#
# When run as root it installs the peers it compares with (GraphicsMagick,
# ImageMagick, netpbm, Pillow, tificc, libvips, hyperfine, GNU time) with
# apt-get, as scripts/setup.sh does for the build; INSTALL=0 skips that.
#
# BUILD_DIR defaults to build-bench beside this folder, configured with
# -DLMV_BUILD_BENCH=ON and built when needed. Environment: ROUNDS (3) and RUNS
# (2 a round; the 64 x 64 case 10 times that, the big ones and any command
# that took over a second when first run 1) set the runs,
# WIDTH and HEIGHT the picture (4096 x 6144), BIG_WIDTH and BIG_HEIGHT the
# big one, BATCH_FILES (2000), BATCH_JOBS (the processors), BIG_GM=1 times
# GraphicsMagick on the big case too (about 20 s and 2.3 GiB a run), PROFILE
# the CMYK output profile, INPUTS the folder that keeps the inputs between
# runs (/tmp/lmvbench-inputs), KEEP=1 keeps the work folder, LMVEXPORT another
# lmvexport binary to measure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-2}
WIDTH=${WIDTH:-4096}
HEIGHT=${HEIGHT:-6144}
BIG_WIDTH=${BIG_WIDTH:-10000}
BIG_HEIGHT=${BIG_HEIGHT:-30000}
CAM_WIDTH=${CAM_WIDTH:-8256}
CAM_HEIGHT=${CAM_HEIGHT:-5504}
BATCH_FILES=${BATCH_FILES:-2000}
BATCH_JOBS=${BATCH_JOBS:-$(nproc)}
PROFILE=${PROFILE:-/usr/share/color/icc/ghostscript/default_cmyk.icc}
SRGB=${SRGB:-/usr/share/color/icc/ghostscript/srgb.icc}
INPUTS=${INPUTS:-/tmp/lmvbench-inputs}
CASES=${CASES:-all}
PY=/usr/bin/python3

# ---- the peers, installed when we may ------------------------------------------------
if [ "$(id -u)" = 0 ] && [ "${INSTALL:-1}" = 1 ]; then
  missing=()
  probe() { "$@" >/dev/null 2>&1; }
  probe command -v gm || missing+=(graphicsmagick)
  probe command -v convert-im6.q16 || probe command -v magick || missing+=(imagemagick)
  probe command -v pamtotiff || missing+=(netpbm)
  probe "$PY" -c 'from PIL import Image, ImageCms' || missing+=(python3-pil)
  probe command -v tificc || missing+=(liblcms2-utils)
  probe command -v vips || missing+=(libvips-tools)
  probe command -v hyperfine || missing+=(hyperfine)
  [ -x /usr/bin/time ] || missing+=(time)
  [ -r "$PROFILE" ] || missing+=(ghostscript)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "run.sh: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; } ||
      echo "run.sh: apt-get could not install ${missing[*]}; going on without" >&2
  fi
fi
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
mkdir -p "$work/json" "$work/out" "$work/mem" "$work/ref" "$work/err" "$work/size"

# ---- which cases ------------------------------------------------------------------
declare -A GROUP=(
  [ppm]="rgb_tif grey_tif pal_tif rgb_eps grey_eps cmyk_tif cmyk_eps ycc_tif cmyk0_tif cmyk0_eps"
  [codec]="png_tif jpg_tif palpng_tif" [icc]="icc_tif" [small]="small_tif"
  [big]="big_eps big_grey_eps" [batch]="batch"
  [camera]="cam_rgb_tif cam_cmyk_tif cam_pal_tif cam_cmyk0_tif cam_ycc_tif cam_rgb_eps cam_grey_eps cam_cmyk_eps"
  [compress]="deflate_tif lzw_tif flate_eps big_deflate_tif")
wanted=" "
for w in $CASES; do
  if [ "$w" = all ]; then wanted+="${GROUP[*]} "; elif [ -n "${GROUP[$w]:-}" ]; then wanted+="${GROUP[$w]} "; else wanted+="$w "; fi
done
want() { [[ "$wanted" == *" $1 "* ]]; }
wantAny() { for c in "$@"; do want "$c" && return 0; done; return 1; }

# ---- inputs, made by our own programs, the same bytes every time; kept by size -------
mkdir -p "$INPUTS"
in=$INPUTS/${WIDTH}x$HEIGHT
if wantAny ${GROUP[ppm]} deflate_tif lzw_tif flate_eps && [ ! -f "$in.ppm" ]; then "$bin/lmvbench_inputs" "$WIDTH" "$HEIGHT" "$in"; fi
if wantAny ${GROUP[codec]} && [ ! -f "$in-pal.png" ]; then "$bin/lmvbench_codecs" "$WIDTH" "$HEIGHT" "$in"; fi
PPM=$in.ppm PGM=$in.pgm PAL=$in-pal.tif PNG=$in.png JPG=$in.jpg PALPNG=$in-pal.png
small=$INPUTS/64x64
if want small_tif && [ ! -f "$small.ppm" ]; then "$bin/lmvbench_inputs" 64 64 "$small"; fi
big=$INPUTS/${BIG_WIDTH}x${BIG_HEIGHT}-smooth
if wantAny ${GROUP[big]} big_deflate_tif && [ ! -f "$big.png" ]; then "$bin/lmvbench_codecs" "$BIG_WIDTH" "$BIG_HEIGHT" "$big" smooth; fi
cam=$INPUTS/${CAM_WIDTH}x${CAM_HEIGHT}-camera
if wantAny ${GROUP[camera]} && [ ! -f "$cam.jpg" ]; then "$bin/lmvbench_codecs" "$CAM_WIDTH" "$CAM_HEIGHT" "$cam" jpeg; fi
# tificc reads TIFF only: the floor writer's RGB TIFF of the same picture.
RGBTIF=$work/in-rgb.tif
if wantAny cmyk_tif icc_tif; then "$bin/lmvbench_floor" "$PPM" "$RGBTIF"; fi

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
# Whether our tool takes these options (a usage error, exit 2, says no).
oursTakes() {
  local probe=$work/probe.tif
  "$lmvexport" -q "$@" "$small.ppm" "$probe" >/dev/null 2>&1 || [ $? != 2 ]
}
[ -f "$small.ppm" ] || "$bin/lmvbench_inputs" 64 64 "$small"

pil() { echo "$PY -c \"from PIL import Image; Image.open('$1').save('$2')\""; }
pilCmyk() { # input, output, intent (0 perceptual, 1 relative)
  echo "$PY -c \"from PIL import Image, ImageCms; ImageCms.profileToProfile(Image.open('$1'), '$SRGB', '$PROFILE', renderingIntent=${3:-0}, outputMode='CMYK').save('$2')\""
}

slug() { echo "$1" | tr -c 'A-Za-z0-9_\n' '_'; }
outOf() { # case tool -> the output path
  if [ "${EXT[$1]}" = dir ]; then echo "$work/out/$1.$(slug "$2").d"; else echo "$work/out/$1.$(slug "$2").${EXT[$1]}"; fi
}
# Every run starts with the earlier runs' writes on the disk (sync, not
# timed): otherwise a tool that writes 200 MB pays for the write-back of the
# files the tools before it wrote, and its time depends on its turn.
freshCmd() { # case out -> the command that clears the output before a run
  if [ "${EXT[$1]}" = dir ]; then echo "rm -rf $2 && mkdir -p $2 && sync"; else echo "rm -f $2 && sync"; fi
}
# The command of a line with its output (and the reference export) filled in.
fill() { local cmd=${2//@OUT@/$3}; echo "${cmd//@REF@/$work/ref/$1.${EXT[$1]}}"; }
wrote() { # case out: the output is there and not empty
  if [ "${EXT[$1]}" = dir ]; then [ "$(find "$2" -type f | wc -l)" -eq "$BATCH_FILES" ]; else [ -s "$2" ] || { [ -e "$2" ] && [[ "$3" == decode* ]]; }; fi
}

# Each case: id, label, kind (its output's extension, or dir for a folder),
# the decoded source's bytes (for the memory goal), runs a round; then lines
# "tool|command" with @OUT@ for the output.
cases=()
declare -A CMDS LABEL EXT SOURCE CASERUNS SLOW
addCase() {
  want "$1" || return 1
  cases+=("$1"); LABEL[$1]=$2; EXT[$1]=$3; SOURCE[$1]=$4; CASERUNS[$1]=${5:-$RUNS}; CMDS[$1]=""
}
add() { CMDS[$1]+="$2|$3"$'\n'; }
pixels=$((WIDTH * HEIGHT))

if addCase rgb_tif "RGB TIFF (PPM in)" tif $((3 * pixels)); then
  add rgb_tif lmvexport "$lmvexport -q $PPM @OUT@"
  add rgb_tif floor "$bin/lmvbench_floor $PPM @OUT@"
  have vips && add rgb_tif vips "vips copy $PPM @OUT@"
  have gm && add rgb_tif gm "gm convert $PPM -compress None @OUT@"
  [ -n "$IM" ] && add rgb_tif imagemagick "$IM $PPM -compress None @OUT@"
  have pamtotiff && add rgb_tif pamtotiff "pamtotiff $PPM > @OUT@"
  havePil && add rgb_tif pillow "$(pil "$PPM" @OUT@)"
fi

if addCase grey_tif "grey -> colour-mapped TIFF (PGM in; peers write grey TIFF)" tif $pixels; then
  add grey_tif lmvexport "$lmvexport -q $PGM @OUT@"
  add grey_tif floor "$bin/lmvbench_floor --copy @REF@ @OUT@"
  have vips && add grey_tif vips "vips copy $PGM @OUT@"
  have gm && add grey_tif gm "gm convert $PGM -compress None @OUT@"
  [ -n "$IM" ] && add grey_tif imagemagick "$IM $PGM -compress None @OUT@"
  have pamtotiff && add grey_tif pamtotiff "pamtotiff $PGM > @OUT@"
  havePil && add grey_tif pillow "$(pil "$PGM" @OUT@)"
fi

if addCase pal_tif "palette -> colour-mapped TIFF (palette TIFF in)" tif $pixels; then
  add pal_tif lmvexport "$lmvexport -q $PAL @OUT@"
  add pal_tif floor "$bin/lmvbench_floor --copy @REF@ @OUT@"
  have vips && add pal_tif vips "vips copy $PAL @OUT@"
  have gm && add pal_tif gm "gm convert $PAL -compress None @OUT@"
  [ -n "$IM" ] && add pal_tif imagemagick "$IM $PAL -compress None @OUT@"
  have tiffcp && add pal_tif tiffcp "tiffcp -c none $PAL @OUT@"
  have tifftopnm && have pamtotiff && add pal_tif "tifftopnm+pamtotiff" "tifftopnm $PAL 2>/dev/null | pamtotiff > @OUT@"
  havePil && add pal_tif pillow "$(pil "$PAL" @OUT@)"
fi

if addCase rgb_eps "RGB hex EPS (PPM in)" eps $((3 * pixels)); then
  add rgb_eps lmvexport "$lmvexport -q $PPM @OUT@"
  add rgb_eps floor "$bin/lmvbench_floor --copy @REF@ @OUT@ 2097152"
  have gm && add rgb_eps gm "gm convert $PPM -compress None eps:@OUT@"
  imCan eps && add rgb_eps imagemagick "$IM $PPM -compress None eps:@OUT@"
  have pnmtops && add rgb_eps pnmtops "pnmtops -noturn $PPM 2>/dev/null > @OUT@"
  havePil && add rgb_eps pillow "$(pil "$PPM" @OUT@)"
fi

if addCase grey_eps "grey hex EPS (PGM in)" eps $pixels; then
  add grey_eps lmvexport "$lmvexport -q $PGM @OUT@"
  add grey_eps floor "$bin/lmvbench_floor --copy @REF@ @OUT@ 2097152"
  have gm && add grey_eps gm "gm convert $PGM -compress None eps:@OUT@"
  imCan eps && add grey_eps imagemagick "$IM $PGM -compress None eps:@OUT@"
  have pnmtops && add grey_eps pnmtops "pnmtops -noturn $PGM 2>/dev/null > @OUT@"
  havePil && add grey_eps pillow "$(pil "$PGM" @OUT@)"
fi

if haveProfiles; then
  if addCase cmyk_tif "CMYK TIFF, ICC profile (PPM in; tificc: RGB TIFF in)" tif $((3 * pixels)); then
    add cmyk_tif lmvexport "$lmvexport -q --profile $PROFILE $PPM @OUT@"
    have vips && add cmyk_tif "vips icc_transform" "vips icc_transform $PPM @OUT@ $PROFILE --input-profile $SRGB --intent perceptual"
    have gm && add cmyk_tif gm "gm convert $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None @OUT@"
    [ -n "$IM" ] && add cmyk_tif imagemagick "$IM $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None @OUT@"
    have tificc && add cmyk_tif "tificc -n" "tificc -n -t0 -o$PROFILE $RGBTIF @OUT@"
    havePilCms && add cmyk_tif pillow "$(pilCmyk "$PPM" @OUT@)"
  fi
  if addCase cmyk_eps "CMYK hex EPS, ICC profile (PPM in)" eps $((3 * pixels)); then
    add cmyk_eps lmvexport "$lmvexport -q --profile $PROFILE $PPM @OUT@"
    have gm && add cmyk_eps gm "gm convert $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None eps:@OUT@"
    imCan eps && add cmyk_eps imagemagick "$IM $PPM -intent Perceptual -profile $SRGB -profile $PROFILE -compress None eps:@OUT@"
    havePilCms && add cmyk_eps pillow "$(pilCmyk "$PPM" @OUT@)"
  fi
  if want icc_tif; then
    if oursTakes --profile "$PROFILE" --input-profile "$SRGB" --intent relative; then
      addCase icc_tif "CMYK TIFF, input profile, relative intent (PPM in; tificc: RGB TIFF in)" tif $((3 * pixels))
      add icc_tif lmvexport "$lmvexport -q --profile $PROFILE --input-profile $SRGB --intent relative $PPM @OUT@"
      have vips && add icc_tif "vips icc_transform" "vips icc_transform $PPM @OUT@ $PROFILE --input-profile $SRGB --intent relative"
      have gm && add icc_tif gm "gm convert $PPM -intent Relative -profile $SRGB -profile $PROFILE -compress None @OUT@"
      have tificc && add icc_tif "tificc -n" "tificc -n -t1 -i$SRGB -o$PROFILE $RGBTIF @OUT@"
      havePilCms && add icc_tif pillow "$(pilCmyk "$PPM" @OUT@ 1)"
    else
      echo "run.sh: lmvexport takes no --input-profile/--intent yet; icc_tif skipped" >&2
    fi
  fi
else
  echo "run.sh: no $PROFILE or $SRGB; the ICC cases are skipped" >&2
fi

# Our kinds without a peer, for the record.
addCase ycc_tif "YCbCr TIFF (ours only)" tif $((3 * pixels)) && add ycc_tif lmvexport "$lmvexport -q --ycc $PPM @OUT@"
addCase cmyk0_tif "CMYK TIFF, built-in separation (ours only)" tif $((3 * pixels)) &&
  add cmyk0_tif lmvexport "$lmvexport -q --cmyk $PPM @OUT@"
addCase cmyk0_eps "CMYK EPS, built-in separation (ours only)" eps $((3 * pixels)) &&
  add cmyk0_eps lmvexport "$lmvexport -q --cmyk $PPM @OUT@"

# The picture as the files people have, beside the decode that no export of
# them can do without.
for c in png_tif:PNG:"RGB PNG -> RGB TIFF" jpg_tif:JPG:"JPEG (quality 90) -> RGB TIFF" \
         palpng_tif:PALPNG:"palette PNG -> colour-mapped TIFF (vips: RGB TIFF)"; do
  id=${c%%:*} rest=${c#*:} var=${rest%%:*} label=${rest#*:}
  file=${!var}
  bpp=3; [ "$id" = palpng_tif ] && bpp=1
  addCase "$id" "$label" tif $((bpp * pixels)) || continue
  add "$id" lmvexport "$lmvexport -q $file @OUT@"
  add "$id" decode "$bin/lmvbench_decode $file && : > @OUT@"
  [ -x "$bin/lmvbench_decode_lib" ] && add "$id" "decode (lmvlib32)" "$bin/lmvbench_decode_lib $file && : > @OUT@"
  have vips && add "$id" vips "vips copy $file @OUT@"
  havePil && add "$id" pillow "$(pil "$file" @OUT@)"
  have gm && add "$id" gm "gm convert $file -compress None @OUT@"
done

if addCase small_tif "64 x 64 RGB TIFF (PPM in)" tif $((3 * 64 * 64)) $((10 * RUNS)); then
  add small_tif lmvexport "$lmvexport -q $small.ppm @OUT@"
  have vips && add small_tif vips "vips copy $small.ppm @OUT@"
  have gm && add small_tif gm "gm convert $small.ppm -compress None @OUT@"
  have pamtotiff && add small_tif pamtotiff "pamtotiff $small.ppm > @OUT@"
fi

bigPixels=$((BIG_WIDTH * BIG_HEIGHT))
if addCase big_eps "${BIG_WIDTH} x ${BIG_HEIGHT} smooth RGB PNG -> RGB EPS (vips: RGB TIFF)" eps $((3 * bigPixels)) 1; then
  add big_eps lmvexport "$lmvexport -q $big.png @OUT@"
  add big_eps decode "$bin/lmvbench_decode $big.png && : > @OUT@"
  [ -x "$bin/lmvbench_decode_lib" ] && add big_eps "decode (lmvlib32)" "$bin/lmvbench_decode_lib $big.png && : > @OUT@"
  have vips && add big_eps "vips copy (TIFF)" "vips copy $big.png $work/out/big.vips.tif && mv $work/out/big.vips.tif @OUT@"
  [ "${BIG_GM:-0}" = 1 ] && have gm && add big_eps gm "gm convert $big.png -compress None eps:@OUT@"
fi
if addCase big_grey_eps "${BIG_WIDTH} x ${BIG_HEIGHT} smooth RGB PNG -> grey EPS" eps $((3 * bigPixels)) 1; then
  add big_grey_eps lmvexport "$lmvexport -q --grey $big.png @OUT@"
  [ "${BIG_GM:-0}" = 1 ] && have gm && add big_grey_eps gm "gm convert $big.png -colorspace Gray -compress None eps:@OUT@"
fi

# The camera photo into every kind: the two with a peer are timed beside it,
# all eight are held to the same peak memory.
camPixels=$((CAM_WIDTH * CAM_HEIGHT))
CAM=$cam.jpg
if addCase cam_rgb_tif "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> RGB TIFF" tif $((3 * camPixels)); then
  add cam_rgb_tif lmvexport "$lmvexport -q $CAM @OUT@"
  add cam_rgb_tif decode "$bin/lmvbench_decode $CAM && : > @OUT@"
  [ -x "$bin/lmvbench_decode_lib" ] && add cam_rgb_tif "decode (lmvlib32)" "$bin/lmvbench_decode_lib $CAM && : > @OUT@"
  have vips && add cam_rgb_tif vips "vips copy $CAM @OUT@"
fi
if haveProfiles && addCase cam_cmyk_tif "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> CMYK TIFF, ICC profile" tif $((3 * camPixels)); then
  add cam_cmyk_tif lmvexport "$lmvexport -q --profile $PROFILE $CAM @OUT@"
  add cam_cmyk_tif decode "$bin/lmvbench_decode $CAM && : > @OUT@"
  have vips && add cam_cmyk_tif "vips icc_transform" "vips icc_transform $CAM @OUT@ $PROFILE --input-profile $SRGB --intent perceptual"
fi
addCase cam_pal_tif "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> colour-mapped TIFF (ours only)" tif $camPixels &&
  add cam_pal_tif lmvexport "$lmvexport -q --grey $CAM @OUT@"
addCase cam_cmyk0_tif "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> CMYK TIFF, built-in separation (ours only)" tif $((3 * camPixels)) &&
  add cam_cmyk0_tif lmvexport "$lmvexport -q --cmyk $CAM @OUT@"
addCase cam_ycc_tif "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> YCbCr TIFF (ours only)" tif $((3 * camPixels)) &&
  add cam_ycc_tif lmvexport "$lmvexport -q --ycc $CAM @OUT@"
addCase cam_rgb_eps "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> RGB EPS (ours only)" eps $((3 * camPixels)) &&
  add cam_rgb_eps lmvexport "$lmvexport -q $CAM @OUT@"
addCase cam_grey_eps "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> grey EPS (ours only)" eps $camPixels &&
  add cam_grey_eps lmvexport "$lmvexport -q --grey $CAM @OUT@"
addCase cam_cmyk_eps "${CAM_WIDTH} x ${CAM_HEIGHT} JPEG -> CMYK EPS, built-in separation (ours only)" eps $((3 * camPixels)) &&
  add cam_cmyk_eps lmvexport "$lmvexport -q --cmyk $CAM @OUT@"
# Compression: our modules beside vips's and GraphicsMagick's; the file sizes
# go in the table beside the times.
if addCase deflate_tif "Deflate TIFF, horizontal predictor (PPM in)" tif $((3 * pixels)); then
  add deflate_tif lmvexport "$lmvexport -q --compress deflate $PPM @OUT@"
  have vips && add deflate_tif vips "vips tiffsave $PPM @OUT@ --compression deflate --predictor horizontal"
  have gm && add deflate_tif gm "gm convert $PPM -compress Zip @OUT@"
fi
if addCase lzw_tif "LZW TIFF, horizontal predictor (PPM in)" tif $((3 * pixels)); then
  add lzw_tif lmvexport "$lmvexport -q --compress lzw $PPM @OUT@"
  have vips && add lzw_tif vips "vips tiffsave $PPM @OUT@ --compression lzw --predictor horizontal"
  have gm && add lzw_tif gm "gm convert $PPM -compress LZW @OUT@"
fi
if addCase flate_eps "Flate EPS, ASCII85 (PPM in; hex EPS: ours uncompressed)" eps $((3 * pixels)); then
  add flate_eps lmvexport "$lmvexport -q --compress flate $PPM @OUT@"
  add flate_eps "hex EPS" "$lmvexport -q $PPM @OUT@"
  have gm && add flate_eps gm "gm convert $PPM -compress Zip eps3:@OUT@"
  have pnmtops && add flate_eps pnmtops "pnmtops -noturn -psfilter -flate -ascii85 $PPM 2>/dev/null > @OUT@"
fi
if addCase big_deflate_tif "${BIG_WIDTH} x ${BIG_HEIGHT} smooth RGB PNG -> Deflate TIFF" tif $((3 * bigPixels)) 1; then
  add big_deflate_tif lmvexport "$lmvexport -q --compress deflate $big.png @OUT@"
  have vips && add big_deflate_tif vips "vips tiffsave $big.png @OUT@ --compression deflate --predictor horizontal"
fi

# The batch: BATCH_FILES PNGs of 256 x 256 (one picture, copied) into a fresh
# folder, all at once with BATCH_JOBS jobs.
if want batch; then
  batchIn=$INPUTS/batch-$BATCH_FILES
  if [ ! -f "$batchIn/done" ]; then
    rm -rf "$batchIn" && mkdir -p "$batchIn"
    "$bin/lmvbench_codecs" 256 256 "$work/tile"
    for ((i = 0; i < BATCH_FILES; i++)); do cp "$work/tile.png" "$(printf '%s/img%05d.png' "$batchIn" "$i")"; done
    touch "$batchIn/done"
  fi
  mkdir -p "$work/probe-dir"
  if "$lmvexport" -q -o "$work/probe-dir" "$batchIn/img00000.png" >/dev/null 2>&1 &&
     [ -f "$work/probe-dir/img00000.tif" ]; then
    addCase batch "$BATCH_FILES PNGs of 256 x 256 -> TIFF, $BATCH_JOBS jobs" dir $((3 * 256 * 256)) 1
    # One "input output" pair a line for xargs.
    xout=$(outOf batch "xargs -P lmvexport")
    for f in "$batchIn"/img*.png; do echo "$f $xout/$(basename "$f" .png).tif"; done >"$work/batch-pairs.txt"
    add batch lmvexport "$lmvexport -q -j $BATCH_JOBS -o @OUT@ $batchIn/img*.png"
    add batch "xargs -P lmvexport" "xargs -P $BATCH_JOBS -n 2 $lmvexport -q < $work/batch-pairs.txt"
    # mogrify puts the input's path under the output folder: give it bare names.
    have gm && add batch "gm mogrify" "cd $batchIn && gm mogrify -output-directory @OUT@ -format tif -compress None img*.png"
  else
    echo "run.sh: lmvexport has no -o DIR batch mode yet; the batch case is skipped" >&2
  fi
fi

# ---- every command once: exit 0 and its output written, or it is left out ---------
for c in "${cases[@]}"; do
  kept=""
  # lmvexport first: its output is the reference the floor writes again.
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    tool=${line%%|*} cmd=${line#*|}
    out=$(outOf "$c" "$tool")
    eval "$(freshCmd "$c" "$out")"
    err=$work/err/$c.$(slug "$tool")
    t0=$(date +%s%N)
    if sh -c "$(fill "$c" "$cmd" "$out")" </dev/null >/dev/null 2>"$err" && wrote "$c" "$out" "$tool"; then
      kept+="$line"$'\n'
      [ "${EXT[$c]}" != dir ] && stat -c %s "$out" >"$work/size/$c.$(slug "$tool")"
      # A tool that takes over a second is timed once a round: its median
      # still stands far from ours, and the run stays short.
      if [ $(( $(date +%s%N) - t0 )) -gt 1000000000 ]; then SLOW[$c.$tool]=1; fi
      [ "$tool" = lmvexport ] && [ "${EXT[$c]}" != dir ] && cp "$out" "$work/ref/$c.${EXT[$c]}"
    else
      echo "run.sh: $c: $tool failed or wrote nothing, left out ($(tail -1 "$err" 2>/dev/null | cut -c1-120))" >&2
    fi
    rm -rf "$out"
  done < <(printf '%s' "${CMDS[$c]}" | grep '^lmvexport|'; printf '%s' "${CMDS[$c]}" | grep -v '^lmvexport|' || true)
  CMDS[$c]=$kept
done

# The references go to the disk now, so that the floor's reads of them do not
# wait on their write-back while it is timed.
sync "$work"/ref/* 2>/dev/null || sync

# The RGB floor must write what we write, or it is not the floor of our export.
FLOOR_SAME=unknown
if [ -f "$work/ref/rgb_tif.tif" ] && [[ "${CMDS[rgb_tif]:-}" == *"floor|"* ]]; then
  "$bin/lmvbench_floor" "$PPM" "$work/floor-rgb.tif"
  if cmp -s "$work/ref/rgb_tif.tif" "$work/floor-rgb.tif"; then FLOOR_SAME=yes; else FLOOR_SAME=no; fi
  rm -f "$work/floor-rgb.tif"
fi

# ---- timing: rounds of every case, the tools of a case taking turns ---------------
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Timing: $ROUNDS rounds of $RUNS runs per tool (work folder $work)" >&2
for ((round = 1; round <= ROUNDS; round++)); do
  for c in "${cases[@]}"; do
    mapfile -t lines < <(printf '%s' "${CMDS[$c]}")
    n=${#lines[@]}
    for ((k = 0; k < n; k++)); do
      line=${lines[$(((k + round - 1) % n))]}   # rotate who goes first
      tool=${line%%|*} cmd=${line#*|}
      out=$(outOf "$c" "$tool")
      json="$work/json/$c.$(slug "$tool").$round.json"
      runs=${CASERUNS[$c]}
      [ -n "${SLOW[$c.$tool]:-}" ] && runs=1
      if ! hyperfine --runs "$runs" --style none --prepare "$(freshCmd "$c" "$out")" \
             --export-json "$json" "$(fill "$c" "$cmd" "$out")" >/dev/null 2>"$work/err/$c.$(slug "$tool").time"; then
        echo "  $c $tool: failed while timed ($(tail -1 "$work/err/$c.$(slug "$tool").time"))" >&2
        rm -f "$json"
      fi
      rm -rf "$out"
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
    out=$(outOf "$c" "$tool")
    eval "$(freshCmd "$c" "$out")"
    cmd=$(fill "$c" "$cmd" "$out")
    memfile="$work/mem/$c.$(slug "$tool")"
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f %M -o "$memfile" sh -c "$cmd" </dev/null >/dev/null 2>&1 || rm -f "$memfile"
    else
      "$PY" -c 'import resource,subprocess,sys
r = subprocess.run(["sh", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 else "")' \
        "$cmd" </dev/null >"$memfile" || rm -f "$memfile"
    fi
    rm -rf "$out"
  done < <(printf '%s' "${CMDS[$c]}")
done

# ---- summary -----------------------------------------------------------------------
echo "$loadStart" >"$work/load"
cut -d' ' -f1-3 /proc/loadavg >>"$work/load"
for c in "${cases[@]}"; do printf '%s\t%s\t%s\n' "$c" "${SOURCE[$c]}" "${LABEL[$c]}"; done >"$work/cases.tsv"
"$PY" "$here/summary.py" "$work" "$WIDTH" "$HEIGHT" "$FLOOR_SAME"
