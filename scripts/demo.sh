#!/usr/bin/env bash
# The main job: sets up and builds the project (scripts/setup.sh), then
# exports the shipped sample image into every kind of file the system
# writes, all into one folder (out/ by default), and checks each file with
# an independent reader (libtiff's tiffinfo, Ghostscript) where installed.
#   scripts/demo.sh [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-"$here/build"}  # where setup.sh builds
out=${1:-"$here/out"}

"$here/scripts/setup.sh" "$build"

tool="$build/bin/lmvexport"
sample="$here/assets/sample.png"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$sample" ]; then
  # No shipped sample in this tree: let the example program make an image
  # (a gradient) and write it through the example PPM module.
  echo "demo: $sample is missing; using a generated gradient instead"
  sample="$work/sample.ppm"
  "$build/bin/export_example" "$sample" PPM >/dev/null
fi

# The YCbCr TIFF carries the image's capture metadata. The sample has none,
# so give a copy of it maker, model, date and copyright texts (PNG text
# chunks, which the source-image library reads). Pillow is Debian's
# python3-pil, for /usr/bin/python3.
meta="$sample"
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  meta="$work/sample-meta.png"
  /usr/bin/python3 - "$sample" "$meta" <<'EOF'
import sys
from PIL import Image, PngImagePlugin
info = PngImagePlugin.PngInfo()
info.add_text("Make", "Demo Scanner Works")
info.add_text("Model", "DS-4000")
info.add_text("Author", "Demo operator")
info.add_text("Creation Time", "2026:12:22 10:30:00")
info.add_text("Copyright", "(c) 2026 the lmvexport demo")
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], pnginfo=info)
EOF
else
  echo "demo: Pillow (python3-pil) is missing; the YCbCr TIFF gets no metadata"
fi

# name | options | input | what it is
exports=(
  "rgb.tif||$sample|RGB TIFF"
  "colormap.tif|--grey|$sample|colour-mapped TIFF (grey ramp)"
  "ycc.tif|--ycc|$meta|YCbCr TIFF with capture metadata"
  "cmyk.tif|--cmyk|$sample|CMYK TIFF"
  "rgb.eps||$sample|RGB EPS"
  "grey.eps|--grey|$sample|grey EPS"
  "cmyk.eps|--cmyk|$sample|CMYK EPS"
)

have() { command -v "$1" >/dev/null 2>&1; }

# One line of what an independent reader makes of the file.
check() {
  local file=$1
  case "$file" in
    *.tif)
      if have tiffinfo; then
        if tiffinfo "$file" >"$work/info" 2>"$work/err"; then
          local photo size
          photo=$(sed -n 's/^ *Photometric Interpretation: *//p' "$work/info" | head -1)
          size=$(sed -n 's/^ *Image Width: *\([0-9]*\) *Image Length: *\([0-9]*\).*/\1 x \2/p' "$work/info" | head -1)
          local texts=""
          for tag in Make Model DateTime Copyright; do
            grep -q "^ *$tag: ." "$work/info" && texts="$texts${texts:+, }$tag"
          done
          echo "libtiff: $size, $photo${texts:+, with $texts}"
        else
          echo "libtiff REFUSES it: $(head -1 "$work/err")"; return 1
        fi
      fi ;;
    *.eps)
      if have gs; then
        if gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r75 -sDEVICE=ppmraw -o "$work/page.ppm" "$file" \
             >"$work/gs" 2>&1 && [ -s "$work/page.ppm" ] && ! grep -q Error "$work/gs"; then
          echo "Ghostscript: renders, $(grep -a -m1 '^%%BoundingBox:' "$file" | tr -d '\r%')"
        else
          echo "Ghostscript REFUSES it: $(head -1 "$work/gs")"; return 1
        fi
      fi ;;
  esac
}

echo
echo "demo: exporting $(basename "$sample") into $out"
failed=0
for e in "${exports[@]}"; do
  IFS='|' read -r name options input what <<<"$e"
  # shellcheck disable=SC2086 # options are words
  if ! "$tool" $options "$input" "$out/$name"; then
    failed=1
    continue
  fi
  verdict=$(check "$out/$name") || failed=1
  printf '  %-13s %-34s %9s bytes  %s\n' "$name" "$what" "$(stat -c %s "$out/$name")" "$verdict"
done

echo
if [ "$failed" = 0 ]; then
  echo "demo: the seven files are in $out"
else
  echo "demo: some exports failed (see above); the others are in $out"
  exit 1
fi
