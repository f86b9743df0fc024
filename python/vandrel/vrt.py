"""Warped views: a dataset presented in another CRS and grid, read as a file is, each window
warped as it is read (rasterio.vrt's WarpedVRT)."""

import os

from . import _vandrel
from .enums import Resampling
from .io import _METHODS, DatasetBase, DatasetReader

__all__ = ["WarpedVRT"]


class WarpedVRT(DatasetReader):
    """src_dataset (an open dataset or a path) in crs. The grid is transform with width and
    height (north-up), else width and height over the source's footprint, else the footprint at
    the source's number of pixels along its diagonal. Pixels outside the source, or without a
    valid source pixel under the kernel, take nodata (else the source's nodata, else 0)."""

    def __init__(self, src_dataset, crs=None, resampling=Resampling.nearest, nodata=None, width=None, height=None,
                 transform=None, src_crs=None, tolerance=0.125):
        if crs is None:
            raise ValueError("WarpedVRT needs a target crs")
        if (width is None) != (height is None):
            raise ValueError("give both width and height, or neither")
        bounds = None
        if transform is not None:
            if width is None:
                raise ValueError("a transform goes with width and height")
            if transform.b != 0 or transform.d != 0 or transform.a <= 0 or transform.e >= 0:
                raise ValueError("the transform must be north-up")
            left, top = transform.c, transform.f
            bounds = (left, top + transform.e * height, left + transform.a * width, top)
        name = _METHODS.get(Resampling(resampling))
        if name is None:
            raise ValueError(f"resampling {Resampling(resampling).name} is not available")
        path = src_dataset.name if isinstance(src_dataset, DatasetBase) else os.fspath(src_dataset)
        source = _vandrel.warped_source(path, crs, src_crs=src_crs, bounds=bounds, resampling=name, dst_nodata=nodata,
                                        error=tolerance, size=None if width is None else (width, height))
        super().__init__(path, _source=source)
        self.src_dataset = src_dataset
        self.resampling = Resampling(resampling)
