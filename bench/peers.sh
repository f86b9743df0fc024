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

source bench/common.sh
bench_need gdal-bin libvips-tools hyperfine time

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

peer_table gdal vips
