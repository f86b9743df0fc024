"""vandrel: very large, multi-resolution, georeferenced raster images as NumPy and Dask arrays,
read and written the way rasterio users already know.

    import vandrel
    with vandrel.open("valley.tif") as src:
        src.profile                                   # driver, dtype, size, crs, transform, layout
        band = src.read(1, window=vandrel.windows.Window(0, 0, 512, 512))   # (512, 512) array
        small = src.read(level=2)                     # every band of the third stored level
        dem = src.read(1, masked=True)                # nodata masked
    arr = vandrel.to_dask("valley.tif", masked=True)  # a dask.array of the whole level

Every format plug-in of the package and the standard transformers are registered on import.
Errors are VandrelIOError (an OSError) for files and URLs, ValueError for bad arguments, and
VandrelError (a RuntimeError) for anything else the library reports.
"""

import os

from . import crs, dtypes, enums, transform, vrt, windows
from ._dask import to_dask, to_xarray
from ._vandrel import Interrupted, Source, VandrelError, VandrelIOError, formats, warp
from ._vandrel import Navigator as _Navigator
from ._version import __version__
from .coords import BoundingBox
from .dtypes import bool_, float32, float64, int8, int16, int32, ubyte, uint8, uint16, uint32
from .enums import ColorInterp, Resampling
from .env import Env
from .io import DatasetReader, DatasetWriter, NotGeoreferencedWarning

__all__ = [
    "open",
    "DatasetReader",
    "DatasetWriter",
    "Navigator",
    "Source",
    "windows",
    "vrt",
    "enums",
    "transform",
    "crs",
    "dtypes",
    "Env",
    "Resampling",
    "ColorInterp",
    "BoundingBox",
    "formats",
    "warp",
    "to_dask",
    "to_xarray",
    "VandrelError",
    "VandrelIOError",
    "Interrupted",
    "NotGeoreferencedWarning",
    "__version__",
]


def open(fp, mode="r", driver=None, width=None, height=None, count=None, crs=None, transform=None, dtype=None,
         nodata=None, sharing=False, **kwargs):  # noqa: A001 - the name rasterio users expect
    """Opens the image at a file path, a file:// URL, or an http(s)://, s3://, gs:// or az:// URL (a
    cloud-optimized GeoTIFF, read with range requests; object store credentials come from the
    environment) for reading, or a new file for writing (mode "w", with its
    size, band count, dtype, and optionally crs, transform, nodata and creation options such as
    compress="deflate", tiled=True, blockxsize=256). The dataset is a context manager; on reading,
    overview_level=n (or level=n + 1) opens a reduced level as the dataset."""
    path = os.fspath(fp)
    if mode == "r":
        unknown = set(kwargs) - {"overview_level", "level"}
        if unknown or any(v is not None for v in (width, height, count, crs, transform, dtype, nodata)):
            raise ValueError(f"options {', '.join(sorted(unknown)) or 'of a new file'} are for mode 'w'")
        if driver is not None and driver not in ("GTiff", "COG", "PNG", "JPEG", "PNM", "ENVI", "JP2OpenJPEG", "WEBP"):
            raise ValueError(f"unknown driver {driver!r}")
        return DatasetReader(path, **kwargs)
    if mode == "w":
        return DatasetWriter(path, driver=driver, width=width, height=height, count=count, dtype=dtype, crs=crs,
                             transform=transform, nodata=nodata, **kwargs)
    raise ValueError(f"mode {mode!r}: datasets are opened for reading ('r') or writing ('w')")


class Navigator(_Navigator):
    """A view of a given size over a dataset's pyramid: level, zoom, pan, focus."""

    def __init__(self, source, width, height):
        super().__init__(getattr(source, "_src", source), width, height)
