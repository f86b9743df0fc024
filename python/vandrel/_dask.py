"""Dask and xarray views of a pyramid level: each chunk reopens the file by path in whatever
worker computes it, so graphs pickle and run on any scheduler, local or distributed."""

import os

import numpy as np

from ._vandrel import keys as _keys


def _read_chunk(path, level, x, y, w, h, masked):
    from .io import DatasetReader
    from .windows import Window

    with DatasetReader(path, level=level) as src:
        arr = src.read(window=Window(x, y, w, h), masked=masked)
    if masked:
        return np.ma.MaskedArray(np.ascontiguousarray(arr.data), mask=np.ma.getmaskarray(arr),
                                 fill_value=arr.fill_value)
    return np.ascontiguousarray(arr)


def _open(path, level):
    import warnings

    from .io import DatasetReader, NotGeoreferencedWarning

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NotGeoreferencedWarning)
        return DatasetReader(path, level=level)


def _normalize_chunks(src, chunks):
    width, height = src.width, src.height
    tile = int(src.metadata.get(_keys.TIFF_TILE_WIDTH) or 0)
    if chunks is None:
        # Whole tiles, several per chunk, so a chunk is a few MiB.
        per = max(1, 2048 // (tile or 256))
        chunks = ((tile or 256) * per, (tile or 256) * per)
    if isinstance(chunks, int):
        chunks = (chunks, chunks)
    ch, cw = int(chunks[0]), int(chunks[1])
    if ch <= 0 or cw <= 0:
        raise ValueError("chunks must be positive")
    # Whole tiles of the file, so no tile is decoded for two chunks.
    if tile:
        ch = max(tile, ch // tile * tile)
        cw = max(tile, cw // tile * tile)
    rows = tuple(min(ch, height - y) for y in range(0, height, ch))
    cols = tuple(min(cw, width - x) for x in range(0, width, cw))
    return rows, cols


def to_dask(path, level=0, chunks=None, masked=False):
    """A dask.array of shape (bands, height, width) over one stored level of the image.

    chunks is (rows, columns) per chunk, or one number for both, rounded down to whole tiles of a
    tiled file; by default about 2048 pixels a side. masked=True gives masked chunks (nodata,
    alpha), so reductions such as mean() skip those pixels. Nothing is shared between chunks but
    the path, so the same graph runs on a multi-machine cluster as long as every worker sees the
    file at that path (a shared file system, or an http(s), s3, gs or az URL, each worker reading
    with the credentials of its own environment).
    """
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    path = os.fspath(path)
    src = _open(path, level)
    rows, cols = _normalize_chunks(src, chunks)
    stamp = os.path.getmtime(path) if os.path.exists(path) else 0
    name = "vandrel-read-" + tokenize(path, level, rows, cols, masked, stamp)
    layer = {}
    y = 0
    for i, h in enumerate(rows):
        x = 0
        for j, w in enumerate(cols):
            layer[(name, 0, i, j)] = (_read_chunk, path, level, x, y, w, h, masked)
            x += w
        y += h
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    dtype = np.dtype(src.dtype)
    meta = np.ma.masked_array(np.empty((0, 0, 0), dtype)) if masked else np.empty((0, 0, 0), dtype)
    return da.Array(graph, name, chunks=((src.count,), rows, cols), dtype=dtype, meta=meta)


def _spatial_ref(crs, transform):
    """The grid-mapping attributes of a spatial_ref coordinate: the CF form of the CRS, its WKT and
    the transform in GDAL's order."""
    attrs = {}
    if crs is not None:
        try:
            attrs.update(crs.to_cf())
        except Exception:  # a CRS without a CF form keeps its WKT
            pass
        wkt = crs.to_wkt()
        attrs["crs_wkt"] = wkt
        attrs["spatial_ref"] = wkt
    attrs["GeoTransform"] = " ".join(str(float(v)) for v in transform.to_gdal())
    return attrs


def to_xarray(path, level=0, chunks=None, masked=False):
    """An xarray.DataArray (band, y, x) over one stored level, backed by to_dask, laid out as
    rioxarray lays out what it opens: band from 1, x and y of the pixel centres for grids without
    rotation (rotated grids get 2-D xc and yc instead), a spatial_ref coordinate with the CRS and
    the transform, _FillValue for nodata, scale_factor and add_offset where the bands have them.
    masked=True gives floating-point data with NaN for nodata (the _FillValue then in encoding)."""
    import xarray as xr

    path = os.fspath(path)
    src = _open(path, level)
    arr = to_dask(path, level=level, chunks=chunks, masked=masked)
    if masked:
        import dask.array as da

        arr = da.ma.filled(arr.astype(np.result_type(arr.dtype, np.float32)), np.nan)
    t = src.transform
    _, height, width = arr.shape
    coords = {"band": np.arange(1, arr.shape[0] + 1)}
    if t.b == 0 and t.d == 0:
        coords["x"] = t.c + (np.arange(width) + 0.5) * t.a
        coords["y"] = t.f + (np.arange(height) + 0.5) * t.e
    else:
        cols, rows = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
        coords["xc"] = (("y", "x"), t.a * cols + t.b * rows + t.c)
        coords["yc"] = (("y", "x"), t.d * cols + t.e * rows + t.f)
    coords["spatial_ref"] = xr.Variable((), 0, _spatial_ref(src.crs, t))
    attrs = {"AREA_OR_POINT": src.tags().get("AREA_OR_POINT", "Area")}
    encoding = {"grid_mapping": "spatial_ref", "dtype": src.dtype}
    if src.nodata is not None:
        if masked:
            encoding["_FillValue"] = src.nodata
        else:
            attrs["_FillValue"] = np.array(src.nodata).astype(src.dtype)[()] if np.dtype(src.dtype).kind != "f" \
                else src.nodata
    if any(s != 1.0 for s in src.scales):
        attrs["scale_factor"] = src.scales[0]
    if any(o != 0.0 for o in src.offsets):
        attrs["add_offset"] = src.offsets[0]
    if any(src.descriptions):
        attrs["long_name"] = tuple(d or "" for d in src.descriptions)
    src.close()
    out = xr.DataArray(arr, dims=("band", "y", "x"), coords=coords, attrs=attrs)
    out.encoding.update(encoding)
    return out
