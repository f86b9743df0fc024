#!/usr/bin/env bash
# Warping and overview building against gdalwarp and gdaladdo on the same files.
#   bash bench/warp_peers.sh [BUILD_DIR]      (default build/bench, built in Release when missing)
# Makes a 4096 x 4096 RGB UTM (EPSG:32633) fixture with the library's own writer, then prints the
# median of warm runs (hyperfine) of: the warp to EPSG:3857 on the same grid by vdtool (shared
# pool) and by gdalwarp -multi -wo NUM_THREADS=ALL_CPUS, per method; lanczos overviews of the
# same file by vdtool convert against gdaladdo on a fresh copy; and vdtool's time as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
work=${VD_BENCH_DIR:-/tmp/vd_warp_peers}
runs=${VD_BENCH_RUNS:-5}

source bench/common.sh
bench_need gdal-bin hyperfine
bench_vdtool
mkdir -p "$work/out"
src=$work/utm4096.tif
[ -f "$src" ] || "$sample" "$src" 4096 4096 none
out=$work/out

# One grid for both tools: the footprint gdalwarp picks, at its size.
gdalwarp -q -overwrite -t_srs EPSG:3857 "$src" "$out/grid.tif"
read -r minx miny maxx maxy w h < <(gdalinfo -json "$out/grid.tif" | python3 -c '
import json, sys
d = json.load(sys.stdin); t = d["geoTransform"]; w, h = d["size"]
print(t[0], t[3] + t[5] * h, t[0] + t[1] * w, t[3], w, h)')

ratio() {  # hyperfine's JSON: the first command's median over the second's
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print('%s: vdtool %.3f s, peer %.3f s, ratio %.2f' % (sys.argv[2], r[0]['median'], r[1]['median'], r[0]['median']/r[1]['median']))" "$1" "$2"
}
for m in nearest bilinear cubic lanczos; do
  hyperfine -N -w 1 -r "$runs" --export-json "$out/warp_$m.json" \
    "$vdtool -q warp $src $out/v.tif --t-srs EPSG:3857 --te $minx,$miny,$maxx,$maxy --size ${w}x$h --resampling $m" \
    "gdalwarp -q -overwrite -multi -wo NUM_THREADS=ALL_CPUS -t_srs EPSG:3857 -te $minx $miny $maxx $maxy -ts $w $h -r $m $src $out/g.tif" >/dev/null
  ratio "$out/warp_$m.json" "warp 4096 x 4096 UTM -> EPSG:3857, $m"
done

# Overviews: vdtool writes the file and its lanczos overviews in one pass; gdaladdo adds the same
# overviews to a copy made before each run (the copy is not timed).
hyperfine -N -w 1 -r "$runs" --export-json "$out/ovr.json" \
  --prepare "cp $src $out/copy.tif" \
  "$vdtool -q convert $src $out/v.tif --compress none --resampling lanczos" \
  "gdaladdo -q -r lanczos $out/copy.tif 2 4 8 16" >/dev/null
ratio "$out/ovr.json" "lanczos overviews of 4096 x 4096 RGB"
