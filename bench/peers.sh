#!/usr/bin/env bash
# Side-by-side timings of vdtool against gdal_translate and vips on the same jobs and files.
#   bash bench/peers.sh [BUILD_DIR]      (default build/bench, built in Release when missing)
# Installs gdal-bin, libvips-tools, hyperfine and time from Debian when missing, makes 16384 x 16384
# RGB fixtures (tiled 256, uncompressed and DEFLATE, with overviews) with the library's own writer,
# and prints, per job, the median of 5 warm runs and the peak resident memory of each tool, with
# vdtool's time as a ratio of the faster peer's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
work=${VD_BENCH_DIR:-/tmp/vd_peers}
runs=${VD_BENCH_RUNS:-5}

need=()
for p in gdal-bin libvips-tools hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi

source bench/big_fixtures.sh
out=$work/out
mkdir -p "$out"

# job name, then one command per tool (vdtool, gdal_translate, vips); {OUT} is a fresh output stem.
jobs=(
  "open + one pixel"
  "$vdtool -q extract $plain $out/v.raw --window 0,0,1,1"
  "gdal_translate -q -of ENVI -srcwin 0 0 1 1 $plain $out/g.raw"
  "vips crop $plain $out/s.v 0 0 1 1"

  "2048 x 2048 window"
  "$vdtool -q extract $plain $out/v.raw --window 8192,8192,2048,2048"
  "gdal_translate -q -of ENVI -srcwin 8192 8192 2048 2048 $plain $out/g.raw"
  "vips crop $plain $out/s.v 8192 8192 2048 2048"

  "whole level 3"
  "$vdtool -q extract $plain $out/v.raw --level 3"
  "gdal_translate -q -of ENVI -oo OVERVIEW_LEVEL=2 $plain $out/g.raw"
  "vips copy $plain[page=3] $out/s.v"

  "1024 x 1024 of level 2"
  "$vdtool -q extract $plain $out/v.raw --level 2 --window 1024,1024,1024,1024"
  "gdal_translate -q -of ENVI -oo OVERVIEW_LEVEL=1 -srcwin 1024 1024 1024 1024 $plain $out/g.raw"
  "vips crop $plain[page=2] $out/s.v 1024 1024 1024 1024"

  "2048 x 2048 DEFLATE window"
  "$vdtool -q extract $deflate $out/v.raw --window 8192,8192,2048,2048"
  "gdal_translate -q -of ENVI -srcwin 8192 8192 2048 2048 $deflate $out/g.raw"
  "vips crop $deflate $out/s.v 8192 8192 2048 2048"

  "whole image to raw"
  "$vdtool -q extract $plain $out/v.raw"
  "gdal_translate -q -of ENVI $plain $out/g.raw"
  "vips rawsave $plain $out/s.raw"

  "whole image to DEFLATE COG"
  "$vdtool -q convert $plain $out/v.tif --cog --compress deflate"
  "gdal_translate -q -of COG -co COMPRESS=DEFLATE -co NUM_THREADS=ALL_CPUS $plain $out/g.tif"
  "vips tiffsave $plain $out/s.tif --tile --pyramid --compression deflate --tile-width 256 --tile-height 256"
)

median() {  # hyperfine's median in seconds of one command
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$1" > /dev/null 2>&1
  python3 -c "import json; print(json.load(open('$work/h.json'))['results'][0]['median'])"
}
peak() {  # peak resident memory in MiB
  /usr/bin/time -f "%M" -o "$work/rss" bash -c "$1" > /dev/null 2>&1
  echo $(( $(tail -1 "$work/rss") / 1024 ))
}

printf "%-28s %10s %10s %10s %8s %9s %9s %9s\n" job vdtool gdal vips ratio "vd MiB" "gdal MiB" "vips MiB"
for ((i = 0; i < ${#jobs[@]}; i += 4)); do
  name=${jobs[i]}
  t_v=$(median "${jobs[i + 1]}"); m_v=$(peak "${jobs[i + 1]}")
  t_g=$(median "${jobs[i + 2]}"); m_g=$(peak "${jobs[i + 2]}")
  t_s=$(median "${jobs[i + 3]}"); m_s=$(peak "${jobs[i + 3]}")
  ratio=$(python3 -c "print(f'{$t_v / min($t_g, $t_s):.2f}')")
  printf "%-28s %9.3fs %9.3fs %9.3fs %7sx %9s %9s %9s\n" "$name" "$t_v" "$t_g" "$t_s" "$ratio" "$m_v" "$m_g" "$m_s"
  rm -f "$out"/*
done
echo "ratio: vdtool's median time over the faster peer's (below 1 is faster); warm cache, $runs runs each"
