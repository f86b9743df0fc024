#!/usr/bin/env python3
"""Pixel-by-pixel comparison of vdtool's resampling with GDAL's tools on the same 8-bit inputs.

    /usr/bin/python3 bench/gdal_compare.py [BUILD_DIR]      (default build/ci)

Needs gdal-bin and python3-rasterio (Debian; rasterio only reads the outputs). For each method it
prints, per operation (warp UTM -> EPSG:3857 against gdalwarp on the same grid, the first
overview against gdaladdo, a sized read against gdal_translate -outsize): the share of pixels
that differ, the mean and largest absolute difference in DN, and whether vdtool wrote a value
outside the source range. A last table checks edges next to nodata: a flat image of 200 with a
nodata hole must stay 200 wherever it is valid (no darkening).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import rasterio
from rasterio.transform import from_origin

build = sys.argv[1] if len(sys.argv) > 1 else "build/ci"
vdtool = os.path.realpath(os.path.join(build, "tools/vdtool/vdtool"))
work = tempfile.mkdtemp(prefix="vd_gdal_compare_")
gdal_names = {"nearest": "near", "median": "med"}


def run(*cmd):
    subprocess.run([str(c) for c in cmd], check=True, stdout=subprocess.DEVNULL)


def fixture(path, data, nodata=None):
    """A UTM zone 33N GeoTIFF of 10 m pixels."""
    bands, h, w = data.shape
    with rasterio.open(path, "w", driver="GTiff", width=w, height=h, count=bands, dtype="uint8",
                       crs="EPSG:32633", transform=from_origin(500000, 5000000, 10, 10),
                       nodata=nodata) as f:
        f.write(data)


def read(path, overview=None):
    with rasterio.open(path, overview_level=overview) as f:
        return f.read()


def compare(ours, theirs, src):
    """Differences over the pixels both tools fill (0 is the fill outside the source)."""
    both = (ours != 0) & (theirs != 0)
    d = np.abs(ours.astype(np.int32) - theirs.astype(np.int32))[both]
    outside = bool((ours[ours != 0] < src.min()).any() or (ours > src.max()).any())
    return "%6.2f%% differ  mean %.3f  max %3d  %s" % (
        100.0 * np.count_nonzero(d) / d.size, d.mean(), d.max(), "OUT OF RANGE" if outside else "in range")


# Texture with sharp edges and smooth ramps: stripes, a disc and noise over a gradient.
rng = np.random.default_rng(7)
y, x = np.mgrid[0:512, 0:512]
img = (x * 0.3 + y * 0.15 + 60 * ((x // 16) % 2) + 80 * (((x - 256) ** 2 + (y - 256) ** 2) < 120 ** 2)
       + rng.integers(0, 30, (512, 512)))
img = np.stack([img, 300 - img, np.roll(img, 100, axis=1)])
img = np.clip(img, 10, 245).astype(np.uint8)
src = os.path.join(work, "src.tif")
fixture(src, img)

grid = os.path.join(work, "grid.tif")
run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3857", src, grid)
with rasterio.open(grid) as g:
    b, gw, gh = g.bounds, g.width, g.height

warp_methods = ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average", "rms", "mode", "min", "max",
                "median", "q1", "q3"]
print("warp %dx%d UTM 33N -> EPSG:3857 (%dx%d), then shrunk 3x" % (512, 512, gw, gh))
for scale in (1, 3):
    w, h = max(1, gw // scale), max(1, gh // scale)
    for m in warp_methods:
        ours, theirs = os.path.join(work, "v.tif"), os.path.join(work, "g.tif")
        te = [b.left, b.bottom, b.right, b.top]
        run(vdtool, "-q", "warp", src, ours, "--t-srs", "EPSG:3857", "--te", ",".join(map(repr, te)),
            "--size", "%dx%d" % (w, h), "--resampling", m)
        run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3857", "-te", *te, "-ts", w, h,
            "-r", gdal_names.get(m, m), src, theirs)
        print("  1/%d %-12s %s" % (scale, m, compare(read(ours), read(theirs), img)))
    # Nearest again with exact transforms on both sides: what is left are sample points on a
    # pixel boundary.
    run(vdtool, "-q", "warp", src, ours, "--t-srs", "EPSG:3857", "--te", ",".join(map(repr, te)),
        "--size", "%dx%d" % (w, h), "--resampling", "nearest", "--error", "1e-6")
    run("gdalwarp", "-q", "-overwrite", "-et", 0, "-t_srs", "EPSG:3857", "-te", *te, "-ts", w, h,
        "-r", "near", src, theirs)
    print("  1/%d %-12s %s" % (scale, "nearest/exact", compare(read(ours), read(theirs), img)))

print("first overview (2x) of the same file against gdaladdo")
for m in ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "gauss", "average", "rms", "mode"]:
    ours, theirs = os.path.join(work, "v.tif"), os.path.join(work, "copy.tif")
    run(vdtool, "-q", "convert", src, ours, "--compress", "none", "--resampling", m)
    run("cp", src, theirs)
    run("gdaladdo", "-q", "-r", gdal_names.get(m, m), theirs, 2, 4)
    print("  %-12s %s" % (m, compare(read(ours, 0), read(theirs, 0), img)))

print("sized read against gdal_translate -outsize")
for size in ((200, 170), (768, 640)):
    for m in ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average", "rms", "mode"]:
        ours, theirs = os.path.join(work, "v.tif"), os.path.join(work, "g.tif")
        run(vdtool, "-q", "extract", src, ours, "--size", "%dx%d" % size, "--resampling", m)
        run("gdal_translate", "-q", "-outsize", *size, "-r", gdal_names.get(m, m), src, theirs)
        a, g = read(ours), read(theirs)
        print("  %dx%d %-12s %s" % (size[0], size[1], m, compare(a, g, img)))
        if m == "nearest":
            # Columns and rows whose sample point falls on a pixel boundary, where GDAL takes the
            # pixel after it and vdtool the one before, left out.
            def off_tie(n, n0):
                u = (np.arange(n) + 0.5) * n0 / n
                return np.abs(u - np.round(u)) > 1e-6
            keep = off_tie(size[1], img.shape[1])[:, None] & off_tie(size[0], img.shape[2])[None, :]
            print("  %dx%d %-12s %s" % (size[0], size[1], "nearest/ties out", compare(a[:, keep], g[:, keep], img)))

# Nodata edges: every valid output pixel of a flat 200 image stays 200.
flat = np.full((1, 640, 640), 200, np.uint8)
flat[:, 300:360, 290:371] = 0
flat[:, :, :21] = 0
nd = os.path.join(work, "flat.tif")
fixture(nd, flat, nodata=0)
print("nodata edges (flat 200 with a hole, nodata 0): valid pixels other than 200, ours / GDAL's")
for m in ["bilinear", "cubic", "cubicspline", "lanczos", "average", "gauss"]:
    ours, theirs = os.path.join(work, "v.tif"), os.path.join(work, "g.tif")
    warp_ok = m != "gauss"
    row = []
    if warp_ok:
        run(vdtool, "-q", "warp", nd, ours, "--t-srs", "EPSG:3857", "--resampling", m)
        run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3857", "-r", m, nd, theirs)
        a, g = read(ours), read(theirs)
        row.append("warp %d / %d" % (np.count_nonzero((a != 0) & (a != 200)), np.count_nonzero((g != 0) & (g != 200))))
    run(vdtool, "-q", "convert", nd, ours, "--compress", "none", "--resampling", m)
    run("cp", nd, theirs)
    run("gdaladdo", "-q", "-r", m, theirs, 2)
    a, g = read(ours, 0), read(theirs, 0)
    row.append("overview %d / %d" % (np.count_nonzero((a != 0) & (a != 200)),
                                     np.count_nonzero((g != 0) & (g != 200))))
    print("  %-12s %s" % (m, ", ".join(row)))
