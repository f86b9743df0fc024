# Sourced by the streaming benchmarks with $build and $work set: builds vdtool when missing (in
# Release) and makes the 16384 x 16384 RGB fixtures, tiled 256, uncompressed and DEFLATE, with
# overviews. Sets vdtool, sample, plain and deflate.
source bench/common.sh
bench_vdtool

mkdir -p "$work"
plain=$work/big_none.tif
deflate=$work/big_deflate.tif
[ -f "$plain" ] || "$sample" "$plain" 16384 16384 none
[ -f "$deflate" ] || "$sample" "$deflate" 16384 16384 deflate
