#!/usr/bin/env bash
# Writes the seed corpus of fuzz/TiffFuzzer: small TIFF files of many layouts, made with GDAL's
# tools from a generated picture. Run by hand; the build and the tests never need GDAL.
set -euo pipefail
out=${1:-"$(dirname "$0")/../fuzz/corpus/TiffFuzzer"}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 40, 28
with open(d + "/rgb.ppm", "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(bytes(((x * 3 + y * 5 + c * 70) & 255) for y in range(h) for x in range(w) for c in range(3)))
with open(d + "/gray.pgm", "wb") as f:
    f.write(b"P5 %d %d 255\n" % (w, h))
    f.write(bytes(((x * 7 + y * 3) & 255) for y in range(h) for x in range(w)))
with open(d + "/wide.pgm", "wb") as f:
    f.write(b"P5 300 200 255\n")
    f.write(bytes(((x + y) // 3 & 255) for y in range(200) for x in range(300)))
PY
t() { gdal_translate -q "$@"; }
t -of GTiff -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE -co PREDICTOR=2 \
  -a_srs EPSG:32633 -a_ullr 500000 4600280 500400 4600000 "$tmp/rgb.ppm" "$out/rgb_deflate_tiled.tif"
t -of GTiff -co COMPRESS=LZW -co BLOCKYSIZE=5 "$tmp/gray.pgm" "$out/gray_lzw_strips.tif"
t -of GTiff -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR \
  "$tmp/rgb.ppm" "$out/rgb_jpeg_ycbcr.tif"
t -of GTiff -co INTERLEAVE=BAND -co COMPRESS=ZSTD -co BIGTIFF=YES "$tmp/rgb.ppm" "$out/rgb_planar_zstd_big.tif"
t -of GTiff -ot Int16 -co COMPRESS=PACKBITS -a_nodata -9999 -mo NOTE=seed "$tmp/gray.pgm" "$out/int16_packbits.tif"
t -of GTiff -ot Float32 -co COMPRESS=LZMA -co PREDICTOR=3 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 \
  "$tmp/gray.pgm" "$out/float32_lzma.tif"
t -of GTiff -co NBITS=1 -co COMPRESS=CCITTFAX4 "$tmp/gray.pgm" "$out/bilevel_fax4.tif" 2>/dev/null || true
t -of GTiff -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=WEBP "$tmp/rgb.ppm" "$out/rgb_webp.tif" || true
t -of COG -co BLOCKSIZE=128 -co COMPRESS=DEFLATE -co OVERVIEW_RESAMPLING=AVERAGE "$tmp/wide.pgm" "$out/gray_cog.tif"
t -of GTiff -outsize 20 14 "$tmp/gray.pgm" "$out/gray_small.tif"
rm -f "$out"/*.aux.xml
ls -l "$out"
