"""Rectangular windows of a raster in pixel coordinates, and their relation to the georeferencing.

A Window is (col_off, row_off, width, height); reads and writes also take the pair of ranges
((row_start, row_stop), (col_start, col_stop)) and a pair of slices.
"""

import math

from affine import Affine

__all__ = ["Window", "from_bounds", "bounds", "transform", "intersection", "union", "get_data_window"]


class WindowError(ValueError):
    """A window that cannot be formed or used."""


class Window:
    """col_off, row_off, width and height of a rectangle of pixels; offsets may be negative (a
    boundless read) and all four may be fractions until rounded."""

    __slots__ = ("col_off", "row_off", "width", "height")

    def __init__(self, col_off, row_off, width, height):
        self.col_off = col_off
        self.row_off = row_off
        self.width = width
        self.height = height

    def __repr__(self):
        return f"Window(col_off={self.col_off}, row_off={self.row_off}, width={self.width}, height={self.height})"

    def __eq__(self, other):
        if not isinstance(other, Window):
            return NotImplemented
        return self.flatten() == other.flatten()

    def __hash__(self):
        return hash(self.flatten())

    def __iter__(self):
        return iter(self.flatten())

    def __getitem__(self, i):
        return self.flatten()[i]

    def flatten(self):
        return (self.col_off, self.row_off, self.width, self.height)

    def todict(self):
        return dict(col_off=self.col_off, row_off=self.row_off, width=self.width, height=self.height)

    def toranges(self):
        """((row_start, row_stop), (col_start, col_stop))."""
        return ((self.row_off, self.row_off + self.height), (self.col_off, self.col_off + self.width))

    def toslices(self):
        (r0, r1), (c0, c1) = self.toranges()
        return (slice(r0, r1), slice(c0, c1))

    @classmethod
    def from_slices(cls, rows, cols, height=-1, width=-1, boundless=False):
        """A window from row and column slices or (start, stop) pairs; negative or missing ends
        count from height / width, which are then required."""

        def span(s, size, what):
            if isinstance(s, slice):
                if s.step not in (None, 1):
                    raise WindowError(f"{what} slice step must be 1")
                start, stop = s.start, s.stop
            else:
                start, stop = s
            if start is None:
                start = 0
            if stop is None:
                if size < 0:
                    raise WindowError(f"an open {what} slice needs the {'height' if what == 'row' else 'width'}")
                stop = size
            if not boundless:
                if start < 0 or stop < 0:
                    if size < 0:
                        raise WindowError(f"a negative {what} index needs the size")
                    start = start + size if start < 0 else start
                    stop = stop + size if stop < 0 else stop
            if stop < start:
                raise WindowError(f"{what} stop {stop} is before start {start}")
            return start, stop

        r0, r1 = span(rows, height, "row")
        c0, c1 = span(cols, width, "col")
        return cls(c0, r0, c1 - c0, r1 - r0)

    def round_offsets(self, op="floor", pixel_precision=None):
        f = _rounder(op)
        return Window(f(self.col_off), f(self.row_off), self.width, self.height)

    def round_lengths(self, op="floor", pixel_precision=None):
        f = _rounder(op)
        return Window(self.col_off, self.row_off, f(self.width), f(self.height))

    def round_shape(self, op="ceil", pixel_precision=None):
        return self.round_lengths(op, pixel_precision)

    def intersection(self, *others):
        return intersection(self, *others)


def _rounder(op):
    if op == "floor":
        return lambda v: int(math.floor(v + 1e-9))
    if op == "ceil":
        return lambda v: int(math.ceil(v - 1e-9))
    if op == "round":
        return lambda v: int(math.floor(v + 0.5))
    raise WindowError(f"unknown rounding {op!r}: use 'floor', 'ceil' or 'round'")


def as_window(window, height=-1, width=-1):
    """A Window from any of the forms reads and writes take, or None for None."""
    if window is None or isinstance(window, Window):
        return window
    if all(hasattr(window, k) for k in Window.__slots__):  # another library's window
        return Window(window.col_off, window.row_off, window.width, window.height)
    try:
        rows, cols = window
        return Window.from_slices(rows, cols, height=height, width=width, boundless=True)
    except (TypeError, ValueError) as e:
        if isinstance(e, WindowError):
            raise
        raise WindowError(
            "a window is a Window(col_off, row_off, width, height) or ((row_start, row_stop), (col_start, col_stop))"
        ) from None


def from_bounds(left, bottom, right, top, transform=None, height=None, width=None, precision=None):
    """The window covering the bounds in the grid of transform (fractional where they fall
    inside pixels)."""
    if transform is None:
        raise WindowError("from_bounds needs the transform")
    inv = ~transform
    corners = [inv * (x, y) for x, y in ((left, top), (right, top), (left, bottom), (right, bottom))]
    cols = [c for c, _ in corners]
    rows = [r for _, r in corners]
    c0, r0 = min(cols), min(rows)
    return Window(c0, r0, max(cols) - c0, max(rows) - r0)


def bounds(window, transform, height=0, width=0):
    """(left, bottom, right, top) of the window in the grid of transform."""
    window = as_window(window)
    (r0, r1), (c0, c1) = window.toranges()
    xs, ys = zip(*(transform * (c, r) for c, r in ((c0, r0), (c1, r0), (c0, r1), (c1, r1))))
    if transform.b == 0 and transform.d == 0:
        left, top = transform * (c0, r0)
        right, bottom = transform * (c1, r1)
        return (left, bottom, right, top)
    return (min(xs), min(ys), max(xs), max(ys))


def transform(window, transform):
    """The transform of the window's own grid: the same pixels, origin at its upper-left corner."""
    window = as_window(window)
    x, y = transform * (window.col_off or 0, window.row_off or 0)
    return Affine.translation(x - transform.c, y - transform.f) * transform


def intersection(*windows):
    """The window common to all; WindowError when they do not overlap."""
    if len(windows) == 1 and not isinstance(windows[0], Window):
        windows = tuple(windows[0])
    windows = [as_window(w) for w in windows]
    c0 = max(w.col_off for w in windows)
    r0 = max(w.row_off for w in windows)
    c1 = min(w.col_off + w.width for w in windows)
    r1 = min(w.row_off + w.height for w in windows)
    if c1 <= c0 or r1 <= r0:
        raise WindowError("the windows do not intersect")
    return Window(c0, r0, c1 - c0, r1 - r0)


def union(*windows):
    """The smallest window holding all."""
    if len(windows) == 1 and not isinstance(windows[0], Window):
        windows = tuple(windows[0])
    windows = [as_window(w) for w in windows]
    c0 = min(w.col_off for w in windows)
    r0 = min(w.row_off for w in windows)
    c1 = max(w.col_off + w.width for w in windows)
    r1 = max(w.row_off + w.height for w in windows)
    return Window(c0, r0, c1 - c0, r1 - r0)


def get_data_window(arr, nodata=None):
    """The smallest window holding every valid pixel of a 2-D or 3-D array (masked, or not nodata)."""
    import numpy as np

    a = np.ma.asarray(arr) if nodata is None else np.ma.masked_equal(arr, nodata)
    valid = ~np.ma.getmaskarray(a)
    if valid.ndim == 3:
        valid = valid.any(axis=0)
    rows = np.flatnonzero(valid.any(axis=1))
    cols = np.flatnonzero(valid.any(axis=0))
    if rows.size == 0:
        return Window(0, 0, 0, 0)
    return Window(int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1))
