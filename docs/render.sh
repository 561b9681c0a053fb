#!/usr/bin/env bash
# Makes the README's two pictures: the shipped sample and the RGB EPS that
# the demo writes from it, as Ghostscript renders it, both at half size.
#   docs/render.sh [OUT_DIR]     (after scripts/demo.sh; OUT_DIR default out/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$here/out"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# At 75 dpi one picture pixel is one device pixel, and the picture stands in
# the lower-left corner of the page that -dEPSCrop makes of the bounding box.
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r75 -sDEVICE=ppmraw -o "$work/rgb-eps.ppm" "$out/rgb.eps"
/usr/bin/python3 - "$here/assets/sample.png" "$work/rgb-eps.ppm" "$here/docs" <<'PY'
import sys
from PIL import Image
sample, render, docs = sys.argv[1:4]
src_im = Image.open(sample).convert("RGB")
page = Image.open(render).convert("RGB")
w, h = src_im.size
eps_im = page.crop((0, page.height - h, w, page.height))
for im, name in ((src_im, "sample.png"), (eps_im, "rgb-eps.png")):
    im = im.resize((im.width // 2, im.height // 2), Image.LANCZOS)
    im.save(f"{docs}/{name}", optimize=True)
PY
echo "docs: wrote docs/sample.png and docs/rgb-eps.png"
