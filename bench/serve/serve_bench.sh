#!/usr/bin/env bash
# Tile-server and static-tile benchmarks on the 16384 x 16384 DEFLATE COG of bench/peers.sh:
#   bash bench/serve/serve_bench.sh [BUILD_DIR]
# Serving (loopback; the Python client of load.py): cold tiles (each asked once, a fresh server) and
# warm tiles (cycling through tiles already encoded) at 1, 16 and 64 clients, for Web Mercator JPEG
# tiles at three zooms and DeepZoom tiles, with the server's peak resident memory. Static trees:
# `vdtool tiles` against gdal2tiles.py --processes=N and vips dzsave on the same file.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
work=${VD_BENCH_DIR:-/tmp/vd_peers}
threads=$(nproc)
if [ ! -x "$build/tools/vdtool/vdtool" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_EXAMPLES=OFF
  cmake --build "$build" -j "$threads" --target vdtool vdtool_sample
fi
vdtool=$(realpath "$build/tools/vdtool/vdtool")
mkdir -p "$work"
cog=$work/big_deflate.tif
[ -f "$cog" ] || "$build/tools/vdtool/vdtool_sample" "$cog" 16384 16384 deflate
load="/usr/bin/python3 bench/serve/load.py"

start_server() {
  "$vdtool" serve "$cog" --port 0 --cache-mb 256 > "$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    base=$(sed -n 's/^serving .* at \(http[^ ]*\)$/\1/p' "$work/serve.out")
    [ -n "$base" ] && return
    sleep 0.1
  done
  echo "the server did not start" >&2
  exit 1
}
stop_server() {
  echo "  peak resident memory: $(awk '/VmHWM/ {print int($2 / 1024) " MiB"}' /proc/$server/status)"
  kill -INT "$server"
  wait "$server" || true
}

# The tiles: three Web Mercator zooms inside the image, and DeepZoom tiles of its full resolution.
start_server
name=big_deflate
tilejson=$(curl -s "$base$name/tilejson.json")
/usr/bin/python3 - "$tilejson" "$work" "$name" <<'PY'
import json, math, sys
tj, work, name = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
w, s, e, n = tj["bounds"]
def tile(lon, lat, z):
    k = 2 ** z
    return int((lon + 180) / 360 * k), int((1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * k)
with open(work + "/xyz.txt", "w") as f:
    for z in (tj["maxzoom"] - 4, tj["maxzoom"] - 2, tj["maxzoom"]):
        x0, y0 = tile(w, n, z)
        x1, y1 = tile(e, s, z)
        urls = ["/%s/tiles/%d/%d/%d.jpg" % (name, z, x, y) for x in range(x0 + 1, x1) for y in range(y0 + 1, y1)]
        f.write("\n".join(urls[:800]) + "\n")
with open(work + "/dzi.txt", "w") as f:
    f.write("\n".join("/%s/pyramid_files/14/%d_%d.jpg" % (name, c, r) for r in range(20, 40) for c in range(20, 60)) + "\n")
PY
stop_server

for kind in xyz dzi; do
  echo "== $kind tiles, cold (each tile once, a fresh server)"
  for clients in 1 16 64; do
    start_server
    $load "$base" $clients once "$work/$kind.txt"
    stop_server
  done
  echo "== $kind tiles, warm (the same tiles again, 10 s of wrk)"
  start_server
  $load "$base" 16 once "$work/$kind.txt" > /dev/null
  for clients in 1 16 64; do
    PATHS="$work/$kind.txt" wrk -t $((clients < 4 ? clients : 4)) -c $clients -d 10s --latency \
      -s bench/serve/rotate.lua "$base" | awk -v c=$clients '/Requests\/sec/ {r=$2} / 50%/ {p50=$2} / 99%/ {p99=$2}
        END {print "  " c " clients: " r " tiles/s, p50 " p50 ", p99 " p99}'
  done
  stop_server
done

echo "== static trees, zooms 9-13 (XYZ, PNG) and the whole DeepZoom pyramid (JPEG)"
rm -rf "$work/tiles"
mkdir -p "$work/tiles"
t() { local s; s=$(date +%s.%N); "$@" > /dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
v=$(t "$vdtool" -q tiles "$cog" "$work/tiles/v_xyz" --zoom 9-13)
g=$(t gdal2tiles.py --xyz --processes="$threads" -z 9-13 -w none "$cog" "$work/tiles/g_xyz")
echo "  XYZ: vdtool tiles $v s, gdal2tiles.py --processes=$threads $g s: ratio $(echo "scale=3; $v / $g" | bc)"
v=$(t "$vdtool" -q tiles "$cog" "$work/tiles/v_dzi" --dzi)
s=$(t vips dzsave "$cog" "$work/tiles/s_dzi")
echo "  DeepZoom: vdtool tiles $v s, vips dzsave $s s: ratio $(echo "scale=3; $v / $s" | bc)"
