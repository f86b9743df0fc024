#!/usr/bin/python3
"""Remakes the GDAL-made GeoTIFFs of this folder and, beside each, what gdalinfo -json says of it.

Run from this folder with python3-gdal and gdal-bin installed; the tests need neither.
"""
import json
import subprocess

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_TIFF_OVR_BLOCKSIZE", "64")
gdal.SetConfigOption("COMPRESS_OVERVIEW", "DEFLATE")

ALBERS = "+proj=aea +lat_0=23 +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=m +no_defs"


def ramp(h, w, scale=1, offset=0):
    y, x = np.mgrid[0:h, 0:w]
    return (x * 3 + y * 7) * scale + offset


def palette(n):
    ct = gdal.ColorTable()
    for i in range(n):
        ct.SetColorEntry(i, (i * 16, 255 - i * 16, (i * 37) % 256, 255 if i % 4 else 128))
    return ct


# name: size, type, CRS, geotransform, pixels, and what else the file carries
CASES = {
    # Albers on NAD83 as national land-cover maps carry it
    "albers-nad83": dict(size=(35, 21), type=gdal.GDT_Byte, crs=ALBERS,
                         gt=(-2356095.0, 30.0, 0.0, 3172605.0, 0.0, -30.0), data=lambda h, w: ramp(h, w) % 250),
    "albers-usft": dict(size=(20, 14), type=gdal.GDT_Byte, crs=ALBERS.replace("+units=m", "+units=us-ft"),
                        gt=(-7730000.0, 100.0, 0.0, 10410000.0, 0.0, -100.0), data=lambda h, w: ramp(h, w) % 250),
    "cea": dict(size=(20, 12), type=gdal.GDT_UInt16, crs="+proj=cea +lat_ts=30 +lon_0=0 +datum=WGS84 +units=m",
                gt=(-1000000.0, 1000.0, 0.0, 500000.0, 0.0, -1000.0), data=lambda h, w: ramp(h, w, 300)),
    "stateplane-usft": dict(size=(18, 12), type=gdal.GDT_Float32, crs="EPSG:2227",
                            gt=(6000000.0, 10.0, 0.0, 2100000.0, 0.0, -10.0), data=lambda h, w: ramp(h, w) / 8.0),
    "rotated": dict(size=(37, 23), type=gdal.GDT_UInt16, crs="EPSG:32633",
                    gt=(500000.0, 8.660254037844387, 5.0, 4600000.0, 5.0, -8.660254037844387),
                    data=lambda h, w: ramp(h, w, 3), overviews=[2, 4]),
    "palette": dict(size=(35, 21), type=gdal.GDT_Byte, crs="EPSG:4326", gt=(10.0, 0.01, 0.0, 50.0, 0.0, -0.01),
                    data=lambda h, w: ramp(h, w) % 16, palette=palette(16)),
    "dem-int16": dict(size=(33, 19), type=gdal.GDT_Int16, crs="EPSG:32611+5703",
                      gt=(440000.0, 30.0, 0.0, 3750000.0, 0.0, -30.0), data=lambda h, w: ramp(h, w, 20, -300),
                      nodata=-9999, hole=True, description="elevation", options=["COMPRESS=LZW"]),
    "nan": dict(size=(20, 15), type=gdal.GDT_Float32, crs="EPSG:3857", gt=(0.0, 100.0, 0.0, 0.0, 0.0, -100.0),
                data=lambda h, w: ramp(h, w) / 10.0, nodata=float("nan"), hole=True),
    "bands": dict(size=(20, 10), type=gdal.GDT_Byte, crs="EPSG:32633", gt=(500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0),
                  data=lambda h, w: ramp(h, w) % 200, count=3, descriptions=["red edge", "green", "blue"],
                  items=[{"WAVELENGTH": "705"}, {"WAVELENGTH": "560"}, {"WAVELENGTH": "490"}]),
    "int8": dict(size=(20, 10), type=gdal.GDT_Byte, crs="EPSG:4326", gt=(5.0, 0.5, 0.0, 45.0, 0.0, -0.5),
                 data=lambda h, w: (ramp(h, w) % 200 - 100).astype(np.int8).view(np.uint8),
                 options=["PIXELTYPE=SIGNEDBYTE"]),
    "int32-point": dict(size=(20, 10), type=gdal.GDT_Int32, crs="EPSG:4269", gt=(-100.0, 0.25, 0.0, 40.0, 0.0, -0.25),
                        data=lambda h, w: ramp(h, w, -100000), point=True),
}


def make(name, c):
    w, h = c["size"]
    path = name + ".tif"
    options = ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"] + c.get("options", [])
    count = c.get("count", 1)
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, count, c["type"], options=options)
    ds.SetGeoTransform(c["gt"])
    srs = osr.SpatialReference()
    srs.SetFromUserInput(c["crs"])
    ds.SetSpatialRef(srs)
    if c.get("point"):
        ds.SetMetadataItem("AREA_OR_POINT", "Point")
    band = ds.GetRasterBand(1)
    data = c["data"](h, w)
    if c.get("hole"):
        data = data.astype(np.float64)
        data[2:5, 3:9] = c["nodata"]
    for b in range(count):
        ds.GetRasterBand(b + 1).WriteArray(data + b)
        if "descriptions" in c:
            ds.GetRasterBand(b + 1).SetDescription(c["descriptions"][b])
        for item, value in c.get("items", [{}] * count)[b].items():
            ds.GetRasterBand(b + 1).SetMetadataItem(item, value)
    if "nodata" in c:
        band.SetNoDataValue(c["nodata"])
    if "palette" in c:
        band.SetRasterColorTable(c["palette"])
    if "description" in c:
        band.SetDescription(c["description"])
    if "overviews" in c:
        ds.BuildOverviews("NEAREST", c["overviews"])
    ds = None
    info = json.loads(subprocess.check_output(["gdalinfo", "-json", path]))
    for key in ("description", "files"):
        info.pop(key, None)
    with open(name + ".gdalinfo.json", "w") as f:
        json.dump(info, f, indent=1)
        f.write("\n")


for name, case in CASES.items():
    make(name, case)
