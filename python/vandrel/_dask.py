"""Dask and xarray views of a pyramid level: each chunk reopens the file by path in whatever
worker computes it, so graphs pickle and run on any scheduler, local or distributed."""

import os

import numpy as np


def _read_chunk(path, level, x, y, w, h):
    from ._vandrel import Source

    return np.ascontiguousarray(Source(path).read(level=level, window=(x, y, w, h)))


def _tile_size(src):
    md = src.metadata
    value = md.get("TIFF::TILEWIDTH")
    return int(value) if isinstance(value, (int, float)) and value > 0 else 0


def _normalize_chunks(src, level, chunks):
    width, height = src.levels[level]
    if chunks is None:
        # Whole tiles, several per chunk, so a chunk is a few MiB.
        tile = _tile_size(src) or 256
        per = max(1, 2048 // tile)
        chunks = (tile * per, tile * per)
    if isinstance(chunks, int):
        chunks = (chunks, chunks)
    ch, cw = int(chunks[0]), int(chunks[1])
    if ch <= 0 or cw <= 0:
        raise ValueError("chunks must be positive")
    # Whole tiles of the file, so no tile is decoded for two chunks.
    tile = _tile_size(src)
    if tile:
        ch = max(tile, ch // tile * tile)
        cw = max(tile, cw // tile * tile)
    rows = tuple(min(ch, height - y) for y in range(0, height, ch))
    cols = tuple(min(cw, width - x) for x in range(0, width, cw))
    return rows, cols


def to_dask(path, level=0, chunks=None):
    """A dask.array of shape (bands, height, width) over one level of the image.

    chunks is (rows, columns) per chunk, or one number for both, rounded down to whole tiles of a
    tiled file; by default about 2048 pixels a side. Nothing is shared between chunks but the path, so the same
    graph runs on a multi-machine cluster as long as every worker sees the file at that path (a
    shared file system, or an http(s), s3, gs or az URL, each worker reading with the credentials of
    its own environment).
    """
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    from ._vandrel import Source

    path = os.fspath(path)
    src = Source(path)
    if level < 0 or level >= len(src.levels):
        raise ValueError(f"level {level} is outside 0..{len(src.levels) - 1}")
    rows, cols = _normalize_chunks(src, level, chunks)
    name = "vandrel-read-" + tokenize(path, level, rows, cols, os.path.getmtime(path) if os.path.exists(path) else 0)
    layer = {}
    y = 0
    for i, h in enumerate(rows):
        x = 0
        for j, w in enumerate(cols):
            layer[(name, 0, i, j)] = (_read_chunk, path, level, x, y, w, h)
            x += w
        y += h
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    return da.Array(graph, name, chunks=((src.count,), rows, cols), dtype=src.dtype)


def to_xarray(path, level=0, chunks=None):
    """An xarray.DataArray (band, y, x) over one level, backed by to_dask, with x and y
    coordinates of the pixel centres from the georeferencing (scaled to the level) and the
    transform, EPSG code and nodata value in attrs."""
    import xarray as xr

    from ._vandrel import Source

    src = Source(os.fspath(path))
    arr = to_dask(path, level=level, chunks=chunks)
    x0, a, b, y0, d, e = src.transform
    scale = 2.0**level
    a, b, d, e = a * scale, b * scale, d * scale, e * scale
    _, height, width = arr.shape
    xs = x0 + (np.arange(width) + 0.5) * a
    ys = y0 + (np.arange(height) + 0.5) * e
    attrs = {"transform": (x0, a, b, y0, d, e)}
    if src.crs is not None:
        attrs["crs"] = f"EPSG:{src.crs}"
    if src.nodata is not None:
        attrs["nodata"] = src.nodata
    return xr.DataArray(
        arr,
        dims=("band", "y", "x"),
        coords={"band": np.arange(1, arr.shape[0] + 1), "y": ys, "x": xs},
        attrs=attrs,
        name=os.path.basename(src.path),  # shown: without the URL's credentials
    )
