#!/usr/bin/env bash
# Side-by-side timings of vdtool against gdal_translate and opj_decompress on the same JPEG 2000
# files: a 2048 x 2048 window at full resolution and the whole of level 3, each from a lossless
# (5/3) and a lossy (9/7, 20:1) file.
#   bash bench/jpeg2000_peers.sh [BUILD_DIR]      (default build/bench, built in Release when missing)
# Installs gdal-bin, libopenjp2-tools, hyperfine and time from Debian when missing. The fixtures
# are 16384 x 16384 RGB with texture and noise (so that the wavelet data is as dense as a
# photograph's), written by opj_compress in tiles of 1024 with 6 resolutions, as GDAL writes them.
# Prints, per job, the median of 5 warm runs and the peak resident memory of each tool, and
# vdtool's time as a ratio of the faster peer's. Every tool writes raw samples and may use all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
work=${VD_BENCH_DIR:-/tmp/vd_jp2_peers}
runs=${VD_BENCH_RUNS:-5}

source bench/common.sh
bench_need gdal-bin libopenjp2-tools hyperfine time python3-numpy

bench_vdtool

mkdir -p "$work"
if [ ! -f "$work/lossless.jp2" ] || [ ! -f "$work/lossy.jp2" ]; then
  /usr/bin/python3 - "$work/big.ppm" <<'EOF'
import sys
import numpy as np
side = 16384
rng = np.random.default_rng(7)
x = np.arange(side, dtype=np.float32)
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (side, side))
    for y0 in range(0, side, 512):
        y = np.arange(y0, y0 + 512, dtype=np.float32)[:, None]
        base = 128 + 60 * np.sin(x / 97.0) * np.cos(y / 131.0) + 30 * np.sin((x + y) / 23.0)
        bands = [base + 25 * np.sin(x / (11.0 + 5 * b)) + rng.normal(0, 9, (512, side)) for b in range(3)]
        f.write(np.clip(np.stack(bands, axis=-1), 0, 255).astype(np.uint8).tobytes())
EOF
  opj_compress -i "$work/big.ppm" -o "$work/lossless.jp2" -t 1024,1024 -n 6 -threads ALL_CPUS > /dev/null
  opj_compress -i "$work/big.ppm" -o "$work/lossy.jp2" -t 1024,1024 -n 6 -I -r 20 -threads ALL_CPUS > /dev/null
  rm -f "$work/big.ppm"
fi
out=$work/out
mkdir -p "$out"

# job name, then one command per tool (vdtool, gdal_translate, opj_decompress).
jobs=()
for kind in lossless lossy; do
  f=$work/$kind.jp2
  jobs+=(
    "$kind 2048 x 2048 window"
    "$vdtool -q extract $f $out/v.raw --window 8192,8192,2048,2048"
    "gdal_translate -q -of ENVI --config GDAL_NUM_THREADS ALL_CPUS -srcwin 8192 8192 2048 2048 $f $out/g.raw"
    "opj_decompress -quiet -threads ALL_CPUS -i $f -o $out/o.raw -d 8192,8192,10240,10240"

    "$kind whole level 3"
    "$vdtool -q extract $f $out/v.raw --level 3"
    "gdal_translate -q -of ENVI --config GDAL_NUM_THREADS ALL_CPUS -oo OVERVIEW_LEVEL=2 $f $out/g.raw"
    "opj_decompress -quiet -threads ALL_CPUS -i $f -o $out/o.raw -r 3"
  )
done

peer_table gdal opj
