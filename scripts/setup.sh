#!/usr/bin/env bash
# Installs the Debian packages the project needs (when run as root; otherwise
# prints the apt-get line), then configures and builds.
#   scripts/setup.sh [BUILD_DIR [extra cmake arguments...]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true

packages=(
  build-essential cmake pkg-config
  libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev libgif-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libdeflate-dev
  libtiff-tools python3-pil ghostscript imagemagick netpbm
  libimage-exiftool-perl checkit-tiff epstool valgrind
  clang libclang-rt-14-dev
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-dask python3-distributed
  python3-venv python3-mypy
  netpbm
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing packages; run as root:"
    echo "  apt-get update && apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

jobs=$(nproc)
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs"
