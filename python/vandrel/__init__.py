"""vandrel: very large, multi-resolution, georeferenced raster images as NumPy and Dask arrays.

    import vandrel
    src = vandrel.open("valley.tif")
    src.levels                                   # [(width, height), ...] per pyramid level
    block = src.read(level=2, window=(0, 0, 512, 512))   # (bands, 512, 512) NumPy array
    arr = vandrel.to_dask("valley.tif", level=0)          # a dask.array of the whole level

Every format plug-in of the package and the standard transformers are registered on import.
Errors are VandrelIOError (an OSError) for files and URLs, ValueError for bad arguments, and
VandrelError (a RuntimeError) for anything else the library reports.
"""

import os

from ._vandrel import Interrupted, Navigator, Source, VandrelError, VandrelIOError, Writer
from ._dask import to_dask, to_xarray

__all__ = [
    "open",
    "Source",
    "Navigator",
    "Writer",
    "write",
    "to_dask",
    "to_xarray",
    "VandrelError",
    "VandrelIOError",
    "Interrupted",
]


def open(path):  # noqa: A001 - the name rasterio users expect
    """Opens the image at a file path, a file:// URL or an http(s):// URL (a cloud-optimized
    GeoTIFF, read with range requests) and returns a Source."""
    return Source(os.fspath(path))


def write(path, array, geo=None, crs=None, nodata=None, cog=False, compress="deflate", level=-1, quality=-1,
          tile=256, overviews=None):
    """Writes a (bands, height, width) or (height, width) array to path, in the format of its
    suffix (.tif, .png, .jpg, .ppm/.pgm, .raw).

    geo is the six-number affine transform (as Source.transform gives it), crs an EPSG code,
    nodata the nodata value; cog asks for a cloud-optimized GeoTIFF (tiled, with overviews);
    compress is "none", "lzw", "deflate", "zstd", "jpeg" or "webp" (TIFF); level the DEFLATE or
    ZSTD level, quality the JPEG quality; tile the TIFF tile side (0 writes strips); overviews
    defaults to cog."""
    import numpy as np

    array = np.asarray(array)
    if array.ndim == 2:
        array = array[np.newaxis]
    if array.ndim != 3:
        raise ValueError("array must be (bands, height, width) or (height, width)")
    count, height, width = array.shape
    with Writer(os.fspath(path), width, height, count, array.dtype, geo=geo, crs=crs, nodata=nodata, cog=cog,
                compress=compress, level=level, quality=quality, tile=tile,
                overviews=bool(cog if overviews is None else overviews)) as w:
        step = max(1, (8 << 20) // max(1, width * count * array.itemsize))
        for y in range(0, height, step):
            w.write(array[:, y:y + step])
