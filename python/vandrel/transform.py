"""Affine transforms between pixel (column, row) and georeferenced (x, y) coordinates, with the
functions rasterio users call on them. A transform maps the upper-left corner of pixel (0, 0)."""

import math

import numpy as np
from affine import Affine

__all__ = ["Affine", "from_origin", "from_bounds", "array_bounds", "guard_transform", "xy", "rowcol"]

# Where in a pixel xy() puts its point, as (column, row) offsets.
_OFFSETS = {"center": (0.5, 0.5), "ul": (0, 0), "ur": (1, 0), "ll": (0, 1), "lr": (1, 1)}


def from_origin(west, north, xsize, ysize):
    """The north-up transform of a grid whose upper-left corner is (west, north)."""
    return Affine.translation(west, north) * Affine.scale(xsize, -ysize)


def from_bounds(west, south, east, north, width, height):
    """The north-up transform of width x height pixels covering the bounds."""
    return Affine.translation(west, north) * Affine.scale((east - west) / width, (south - north) / height)


def array_bounds(height, width, transform):
    """(west, south, east, north) of a height x width array on a north-up transform."""
    east, south = transform * (width, height)
    return transform.xoff, south, east, transform.yoff


def guard_transform(transform):
    """transform as an Affine; six numbers are taken in Affine's order (a, b, c, d, e, f)."""
    if isinstance(transform, Affine):
        return transform
    values = tuple(float(v) for v in transform)
    if len(values) not in (6, 9):
        raise ValueError("a transform is an affine.Affine or its six coefficients")
    return Affine(*values[:6])


def xy(transform, rows, cols, zs=None, offset="center"):
    """x and y of the pixels at rows and cols (their centres, or the corner offset names: "ul",
    "ur", "ll", "lr"); numbers for numbers, lists for sequences."""
    if offset not in _OFFSETS:
        raise ValueError(f"offset {offset!r} is not one of {', '.join(_OFFSETS)}")
    dc, dr = _OFFSETS[offset]
    t = guard_transform(transform)
    if np.ndim(rows) == 0 and np.ndim(cols) == 0:
        return t * (float(cols) + dc, float(rows) + dr)
    r, c = np.broadcast_arrays(np.asarray(rows, float) + dr, np.asarray(cols, float) + dc)
    return (t.a * c + t.b * r + t.c).ravel().tolist(), (t.d * c + t.e * r + t.f).ravel().tolist()


def rowcol(transform, xs, ys, zs=None, op=math.floor, precision=None):
    """Row and column of the pixels holding the points (x, y); ints for numbers, lists for
    sequences. A point within a billionth of a pixel of an edge belongs to the pixel past it."""
    inv = ~guard_transform(transform)
    if np.ndim(xs) == 0 and np.ndim(ys) == 0:
        col, row = inv * (float(xs), float(ys))
        return int(op(row + 1e-9)), int(op(col + 1e-9))
    x, y = np.broadcast_arrays(np.asarray(xs, float), np.asarray(ys, float))
    cols = (inv.a * x + inv.b * y + inv.c).ravel() + 1e-9
    rows = (inv.d * x + inv.e * y + inv.f).ravel() + 1e-9
    return [int(op(v)) for v in rows], [int(op(v)) for v in cols]
