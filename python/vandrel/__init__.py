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

from ._vandrel import Interrupted, Navigator, Source, VandrelError, VandrelIOError, Writer, formats
from ._dask import to_dask, to_xarray

__all__ = [
    "open",
    "Source",
    "Navigator",
    "Writer",
    "write",
    "formats",
    "to_dask",
    "to_xarray",
    "VandrelError",
    "VandrelIOError",
    "Interrupted",
]


def open(path):  # noqa: A001 - the name rasterio users expect
    """Opens the image at a file path, a file:// URL, or an http(s)://, s3://, gs:// or az:// URL (a
    cloud-optimized GeoTIFF, read with range requests; object store credentials come from the
    environment) and returns a Source."""
    return Source(os.fspath(path))


def write(path, array, geo=None, crs=None, nodata=None, **options):
    """Writes a (bands, height, width) or (height, width) array to path, in the format of its
    suffix (.tif, .png, .jpg, .ppm/.pgm, .raw).

    geo is the six-number affine transform (as Source.transform gives it), crs an EPSG code,
    nodata the nodata value. Further keyword arguments are the writer's creation options
    (formats() lists them), for instance cog=True, compress="zstd", level=9, tile=512 for TIFF,
    quality=95 for JPEG; an unknown option or a value it does not take raises ValueError. TIFF
    files are DEFLATE-compressed unless compress says otherwise."""
    import numpy as np

    array = np.asarray(array)
    if array.ndim == 2:
        array = array[np.newaxis]
    if array.ndim != 3:
        raise ValueError("array must be (bands, height, width) or (height, width)")
    count, height, width = array.shape
    path = os.fspath(path)
    suffix = path.rsplit(".", 1)[-1].lower() if "." in os.path.basename(path) else ""
    for f in formats():
        if suffix in f["suffixes"] and any(o["name"] == "compress" for o in f["options"]):
            options.setdefault("compress", "deflate")
    with Writer(path, width, height, count, array.dtype, geo=geo, crs=crs, nodata=nodata, **options) as w:
        step = max(1, (8 << 20) // max(1, width * count * array.itemsize))
        for y in range(0, height, step):
            w.write(array[:, y:y + step])
