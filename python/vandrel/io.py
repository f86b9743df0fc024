"""Datasets: an opened image read as rasterio reads one, and a new image written band by band,
window by window. Pixels come from the compiled module; this layer holds the argument handling."""

import math
import os
import warnings

import numpy as np
from affine import Affine

from . import _vandrel
from ._vandrel import keys as _keys
from . import transform as _transform
from .coords import BoundingBox
from .env import store_settings
from .enums import ColorInterp, Compression, Interleaving, MaskFlags, Resampling
from .windows import Window, as_window

__all__ = ["DatasetReader", "DatasetWriter", "NotGeoreferencedWarning"]


class NotGeoreferencedWarning(UserWarning):
    """The dataset has no georeferencing; its transform is the identity."""


# Driver names and the suffixes the writers take for them.
_DRIVERS = {
    "GTiff": (".tif", ".tiff", ".gtif", ".gtiff"),
    "COG": (".tif", ".tiff"),
    "PNG": (".png",),
    "JPEG": (".jpg", ".jpeg"),
    "PNM": (".ppm", ".pgm", ".pnm"),
    "ENVI": (".raw", ".bin"),
}
_COMPRESSION_NAMES = {5: "lzw", 7: "jpeg", 8: "deflate", 32946: "deflate", 32773: "packbits", 50000: "zstd",
                      50001: "webp", 34887: "lerc", 34712: "jpeg2000"}
# Dataset tags under the names readers of GeoTIFF files give them.
_TIFF_TAG_NAMES = {
    _keys.TIFF_DESCRIPTION: "TIFFTAG_IMAGEDESCRIPTION",
    _keys.TIFF_SOFTWARE: "TIFFTAG_SOFTWARE",
    _keys.TIFF_DATETIME: "TIFFTAG_DATETIME",
    _keys.TIFF_ARTIST: "TIFFTAG_ARTIST",
    _keys.TIFF_COPYRIGHT: "TIFFTAG_COPYRIGHT",
}


def driver_for(path):
    suffix = os.path.splitext(str(path))[1].lower()
    for name, suffixes in _DRIVERS.items():
        if suffix in suffixes:
            return name
    return None


def _level_size(width, height, level):
    for _ in range(level):
        width, height = (width + 1) // 2, (height + 1) // 2
    return width, height


def _transform_of(src):
    """The compiled source's georeferencing as an Affine; None when it has none."""
    t = src.transform
    if isinstance(t, Affine):
        return t
    c, a, b, f, d, e = (float(v) for v in t)
    if a == b == c == d == e == f == 0:
        return None
    return Affine(a, b, c, d, e, f)


def _crs_of(src):
    """The compiled source's coordinate system as a pyproj.CRS, from its WKT when it gives one."""
    wkt = getattr(src, "crs_wkt", None) or src.metadata.get(_keys.CRS_WKT)
    value = wkt if wkt else src.crs
    if value is None or value == "":
        return None
    import pyproj

    if isinstance(value, pyproj.CRS):
        return value
    if isinstance(value, int):
        return pyproj.CRS.from_epsg(value)
    return pyproj.CRS.from_user_input(value)


def _nodata_matches(data, nodata):
    if nodata is None:
        return np.zeros(data.shape, bool)
    if isinstance(nodata, float) and math.isnan(nodata):
        return np.isnan(data) if data.dtype.kind == "f" else np.zeros(data.shape, bool)
    return data == np.asarray(nodata).astype(data.dtype) if _representable(nodata, data.dtype) else np.zeros(
        data.shape, bool)


def _representable(value, dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        return True
    if dtype.kind == "b":
        return value in (0, 1)
    info = np.iinfo(dtype)
    return float(value).is_integer() and info.min <= value <= info.max


class DatasetBase:
    """What readers and writers share: shape, georeferencing, bands."""

    def __init__(self, path):
        self.name = os.fspath(path) if not isinstance(path, str) else path
        self._closed = False

    # ---- Context and lifetime ------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<{state} {type(self).__name__} name='{self.name}' mode='{self.mode}'>"

    @property
    def closed(self):
        return self._closed

    def _check_open(self):
        if self._closed:
            raise ValueError(f"{self.name} is closed")

    # ---- Shape and bands -----------------------------------------------------------------------

    @property
    def shape(self):
        return (self.height, self.width)

    @property
    def indexes(self):
        return tuple(range(1, self.count + 1))

    @property
    def dtypes(self):
        return (self.dtype,) * self.count

    @property
    def nodatavals(self):
        return (self.nodata,) * self.count

    # ---- Georeferencing --------------------------------------------------------------------------

    @property
    def bounds(self):
        t = self.transform
        w, h = self.width, self.height
        if t.b == 0 and t.d == 0:
            return BoundingBox(t.c, t.f + t.e * h, t.c + t.a * w, t.f)
        xs, ys = zip(*(t * p for p in ((0, 0), (0, h), (w, h), (w, 0))))
        return BoundingBox(min(xs), min(ys), max(xs), max(ys))

    @property
    def res(self):
        t = self.transform
        return (math.hypot(t.a, t.d), math.hypot(t.b, t.e))

    def xy(self, row, col, z=None, offset="center"):
        """Coordinates of a pixel's centre (or "ul", "ur", "ll", "lr" corner)."""
        return _transform.xy(self.transform, row, col, offset=offset)

    def index(self, x, y, z=None, op=math.floor, precision=None):
        """(row, col) of the pixel holding a point."""
        return _transform.rowcol(self.transform, x, y, op=op)

    def lnglat(self):
        """Longitude and latitude of the dataset's centre."""
        import pyproj

        if self.crs is None:
            raise ValueError("the dataset has no coordinate reference system")
        x, y = self.transform * (self.width / 2, self.height / 2)
        to_lnglat = pyproj.Transformer.from_crs(self.crs, "EPSG:4326", always_xy=True)
        return to_lnglat.transform(x, y)

    def window(self, left, bottom, right, top, precision=None):
        from .windows import from_bounds

        return from_bounds(left, bottom, right, top, self.transform)

    def window_transform(self, window):
        from .windows import transform

        return transform(as_window(window, self.height, self.width), self.transform)

    def window_bounds(self, window):
        from .windows import bounds

        return bounds(as_window(window, self.height, self.width), self.transform)

    @property
    def meta(self):
        return {
            "driver": self.driver,
            "dtype": self.dtype,
            "nodata": self.nodata,
            "width": self.width,
            "height": self.height,
            "count": self.count,
            "crs": self.crs,
            "transform": self.transform,
        }


class DatasetReader(DatasetBase):
    """An opened image. Pixel windows are read into NumPy arrays; bands are numbered from 1."""

    mode = "r"

    def __init__(self, path, overview_level=None, level=None, _source=None):
        super().__init__(path)
        self._opened = self.name  # as given: a mask beside it opens the same way
        self._src = _vandrel.Source(self.name, store_settings()) if _source is None else _source
        self._mask_reader = None
        self.name = self._src.path  # shown: without a URL's user, password and secret query items
        self._meta_cache = None
        levels = self._src.levels
        chosen = _level_argument(level, overview_level, 0)
        if not 0 <= chosen < len(levels):
            self._src = None
            raise ValueError(f"level {chosen} is outside 0..{len(levels) - 1}")
        self._base = chosen
        for text in self._src.warnings:
            warnings.warn(f"{self.name}: {text}", UserWarning, stacklevel=3)
        self.driver = driver_for(self.name) or self._driver_from_metadata()
        self.width, self.height = levels[chosen]
        self.count = self._src.count
        self.dtype = np.dtype(self._src.dtype).name
        nodata = self._src.nodata
        self.nodata = None if nodata is None else float(nodata)
        t = _transform_of(self._src)
        if t is None:
            warnings.warn("Dataset has no geotransform: the identity is returned", NotGeoreferencedWarning,
                          stacklevel=3)
            t = Affine.identity()
        elif chosen:
            w0, h0 = levels[0]
            t = t * Affine.scale(w0 / self.width, h0 / self.height)
        self._transform = t
        self._crs = None
        self._crs_known = False

    @property
    def _meta(self):
        # The reader's metadata as a dict, made on first use: opening stays cheap.
        if self._meta_cache is None:
            self._check_open()
            self._meta_cache = self._src.metadata
        return self._meta_cache

    def _driver_from_metadata(self):
        keys = self._meta
        for prefix, name in (("TIFF::", "GTiff"), ("PNG::", "PNG"), ("JPEG::", "JPEG"), ("PPM::", "PNM"),
                             ("JPEG2000::", "JP2OpenJPEG"), ("WEBP::", "WEBP")):
            if any(k.startswith(prefix) for k in keys):
                return name
        return None

    def close(self):
        """Releases the file; reads afterwards are errors."""
        if getattr(self, "_mask_reader", None) is not None:
            self._mask_reader.close()
            self._mask_reader = None
        self._src = None
        self._closed = True

    # ---- Properties ------------------------------------------------------------------------------

    @property
    def transform(self):
        return self._transform

    @property
    def crs(self):
        if not self._crs_known:
            self._check_open()
            self._crs = _crs_of(self._src)
            self._crs_known = True
        return self._crs

    @property
    def levels(self):
        """(width, height) of each stored level from the dataset's own; each halves the one before."""
        self._check_open()
        return self._src.levels[self._base:]

    @property
    def metadata(self):
        """Every metadata item the format reader found, under its key."""
        return dict(self._meta)

    def _stored_levels(self):
        """The pyramid levels held in the file, from the dataset's own on; the others are made from
        finer ones as they are read."""
        count = len(self._src.levels)
        if self.driver == "JP2OpenJPEG":
            # The codestream's resolution levels; the levels below them are made.
            count = min(count, int(self._meta.get(_keys.JPEG2000_RESOLUTIONS, count)))
        if self.driver not in ("GTiff", "COG"):
            return list(range(self._base, count))
        stored = [0] + [int(v) for v in str(self._meta.get(_keys.TIFF_STORED_LEVELS, "")).split()]
        return [n for n in stored if self._base <= n < count]

    def overviews(self, bidx=1):
        """Decimation factors of the reduced levels stored in the file."""
        self._check_band(bidx)
        levels = self._src.levels
        return [int(round(self.width / levels[n][0])) for n in self._stored_levels()[1:]]

    @property
    def block_shapes(self):
        tw, th = self._meta.get(_keys.TIFF_TILE_WIDTH), self._meta.get(_keys.TIFF_TILE_LENGTH)
        if tw and th and not self._base:
            shape = (int(th), int(tw))
        else:
            rows = self._meta.get(_keys.TIFF_ROWS_PER_STRIP)
            shape = (min(int(rows), self.height) if rows and not self._base else 1, self.width)
        return [shape] * self.count

    def block_windows(self, bidx=0):
        """((block row, block column), Window) of each block of the file, row by row."""
        h, w = self.block_shapes[max(bidx, 1) - 1]
        for i, y in enumerate(range(0, self.height, h)):
            for j, x in enumerate(range(0, self.width, w)):
                yield (i, j), Window(x, y, min(w, self.width - x), min(h, self.height - y))

    def block_window(self, bidx, i, j):
        """The Window of block row i, block column j."""
        h, w = self.block_shapes[bidx - 1]
        if not (0 <= i * h < self.height and 0 <= j * w < self.width):
            raise ValueError(f"block ({i}, {j}) is outside the dataset")
        return Window(j * w, i * h, min(w, self.width - j * w), min(h, self.height - i * h))

    def block_size(self, bidx, i, j):
        h, w = self.block_shapes[bidx - 1]
        return h * w * np.dtype(self.dtype).itemsize

    @property
    def compression(self):
        """The file's Compression, None when its samples are stored as they are."""
        name = self.profile.get("compress")
        return Compression[name] if name in Compression.__members__ else None

    @property
    def interleaving(self):
        name = self.profile.get("interleave")
        return Interleaving[name] if name else None

    @property
    def is_tiled(self):
        return bool(self.profile.get("tiled"))

    @property
    def files(self):
        """The files the dataset is read from (none for a URL)."""
        return [self.name] if os.path.exists(self.name) else []

    def sample(self, xy, indexes=None, masked=False):
        """For each (x, y) point, the values of the bands there as a 1-D array; points outside the
        dataset give nodata (else 0), masked when masked=True."""
        bands = [indexes] if isinstance(indexes, (int, np.integer)) else list(indexes or self.indexes)
        outside = np.full(len(bands), self.nodata or 0, dtype=self.dtype)
        if masked:
            outside = np.ma.array(outside, mask=True)
        for x, y in xy:
            row, col = self.index(x, y)
            if 0 <= row < self.height and 0 <= col < self.width:
                yield self.read(bands, window=Window(col, row, 1, 1), masked=masked)[:, 0, 0]
            else:
                yield outside

    @property
    def profile(self):
        """meta and the file's layout, in the form open(path, "w", **profile) takes back."""
        p = self.meta
        h, w = self.block_shapes[0]
        tiled = _keys.TIFF_TILE_WIDTH in self._meta
        if tiled:
            p["blockxsize"] = w
        p["blockysize"] = h
        p["tiled"] = tiled
        compression = _COMPRESSION_NAMES.get(self._meta.get(_keys.TIFF_COMPRESSION))
        if compression:
            p["compress"] = compression
        if self.driver in ("GTiff", "COG"):
            planar = self._meta.get(_keys.TIFF_PLANAR_CONFIG) == 2
            p["interleave"] = "band" if planar or self.count == 1 else "pixel"
        elif self.count > 1:
            p["interleave"] = "pixel"
        return p

    @property
    def descriptions(self):
        return tuple(self._band_item(b, "DESCRIPTION") for b in self.indexes)

    @property
    def scales(self):
        return tuple(float(self._band_item(b, "SCALE") or 1.0) for b in self.indexes)

    @property
    def offsets(self):
        return tuple(float(self._band_item(b, "OFFSET") or 0.0) for b in self.indexes)

    @property
    def units(self):
        return tuple(self._band_item(b, "UNITTYPE") for b in self.indexes)

    def _band_item(self, bidx, name):
        value = self._meta.get(f"{_keys.GDAL_PREFIX}BAND{bidx}::{name}")
        return None if value is None or value == "" else str(value)

    def tags(self, bidx=0, ns=None):
        """Metadata items of the dataset (bidx 0) or of a band, as texts."""
        if bidx:
            self._check_band(bidx)
        if ns not in (None, ""):
            return {}
        out = {}
        if bidx == 0:
            raster = self._meta.get(_keys.GEOTIFF_RASTER_TYPE)
            if raster in (1, 2):
                out["AREA_OR_POINT"] = "Area" if raster == 1 else "Point"
            for key, name in _TIFF_TAG_NAMES.items():
                if key in self._meta:
                    out[name] = str(self._meta[key])
        prefix = _keys.GDAL_PREFIX if bidx == 0 else f"{_keys.GDAL_PREFIX}BAND{bidx}::"
        for key, value in self._meta.items():
            if not key.startswith(prefix):
                continue
            item = key[len(prefix):]
            if bidx == 0 and (item.startswith("BAND") and "::" in item):
                continue
            if item in ("DESCRIPTION", "SCALE", "OFFSET", "UNITTYPE") and bidx or (bidx == 0 and item == "NODATA"):
                continue
            out[item] = str(value)
        return out

    @property
    def colorinterp(self):
        if self._colormap_table() is not None:
            return (ColorInterp.palette,) * self.count
        alpha = self._alpha_index()
        if self.count >= 3 and self._meta.get(_keys.TIFF_PHOTOMETRIC, 2 if _keys.PNG_COLOR_TYPE in self._meta or
                                                  self.driver == "JPEG" else None) in (2, 6):
            names = [ColorInterp.red, ColorInterp.green, ColorInterp.blue]
        else:
            names = [ColorInterp.gray]
        out = [names[i] if i < len(names) else ColorInterp.undefined for i in range(self.count)]
        if alpha:
            out[alpha - 1] = ColorInterp.alpha
        return tuple(out)

    @property
    def mask_flag_enums(self):
        if self._meta.get("TIFF::MASK"):
            return tuple([MaskFlags.per_dataset] for _ in self.indexes)
        if self._alpha_index():
            return tuple([MaskFlags.per_dataset, MaskFlags.alpha] if b != self._alpha_index() else
                         [MaskFlags.all_valid] for b in self.indexes)
        if self.nodata is not None:
            return tuple([MaskFlags.nodata] for _ in self.indexes)
        return tuple([MaskFlags.all_valid] for _ in self.indexes)

    def _colormap_table(self):
        self._check_open()
        return getattr(self._src, "colormap", None)

    def colormap(self, bidx):
        """The band's colour table as {index: (red, green, blue, alpha)} of 8-bit values; ValueError
        when it has none."""
        self._check_band(bidx)
        table = self._colormap_table()
        if table is None or bidx != 1:
            raise ValueError("NULL color table")
        return {i: _entry8(e) for i, e in enumerate(table)}

    def _mask_dataset(self):
        """The file's own per-dataset mask (a TIFF's internal mask) as a reader, or None."""
        name = self._meta.get("TIFF::MASK")
        if not name:
            return None
        if self._mask_reader is None:
            self._mask_reader = DatasetReader(f"{self._opened}#{name}")
        return self._mask_reader

    def _alpha_index(self):
        """1-based index of the alpha band, or 0."""
        kind = self._meta.get(_keys.PNG_COLOR_TYPE)
        if kind in ("rgba", "gray+alpha"):
            return self.count
        band = self._meta.get(_keys.TIFF_ALPHA_BAND)
        return int(band) if band and 1 <= band <= self.count else 0

    def _check_band(self, bidx):
        self._check_open()
        if not isinstance(bidx, (int, np.integer)) or not 1 <= bidx <= self.count:
            raise IndexError(f"band index {bidx} out of range (not in {self.indexes})")

    # ---- Reading -----------------------------------------------------------------------------

    def _bands(self, indexes):
        if indexes is None:
            return list(self.indexes), False
        if isinstance(indexes, (int, np.integer)):
            self._check_band(int(indexes))
            return [int(indexes)], True
        bands = [int(b) for b in indexes]
        for b in bands:
            self._check_band(b)
        return bands, False

    def _plan(self, level, win, out_rows, out_cols):
        """Plans a read of win (a Window on level, fractions allowed) into out_rows x out_cols pixels
        by nearest neighbour: the coarsest stored level that still has the output's resolution (a
        tenth of a step of slack), and per output row and column the index of the pixel of that
        level whose area holds the output pixel's centre (outside the level where win is)."""
        levels = self._src.levels
        lw, lh = levels[level]
        desired = min(win.width / out_cols, win.height / out_rows)
        chosen, fx, fy = level, 1.0, 1.0
        for k in (n for n in self._stored_levels() if n > level):
            kw, kh = levels[k]
            if min(lw / kw, lh / kh) < desired + 0.1:
                chosen, fx, fy = k, lw / kw, lh / kh
        kw, kh = levels[chosen]
        x0, y0 = win.col_off / fx, win.row_off / fy
        sx, sy = win.width / fx / out_cols, win.height / fy / out_rows
        cols = np.floor((np.arange(out_cols) + 0.5) * sx + x0 + 1e-10).astype(np.int64)
        rows = np.floor((np.arange(out_rows) + 0.5) * sy + y0 + 1e-10).astype(np.int64)
        return chosen, rows, cols, kw, kh

    def read(self, indexes=None, out=None, window=None, masked=False, out_shape=None, resampling=Resampling.nearest,
             boundless=False, fill_value=None, out_dtype=None, level=None, overview_level=None, progress=None):
        """Reads bands into an array: an int index gives (rows, cols), a list or None (all bands)
        (bands, rows, cols). window is a Window or ((row_start, row_stop), (col_start, col_stop)) in
        pixels of the level read; outside the level it is cut to the level, or with boundless=True
        filled with fill_value (else nodata, else 0). out_shape (or out's shape) resamples to that
        many rows and columns: by nearest neighbour (rasterio's default) from the coarsest stored level
        that still has the output's resolution, by any other method through the library's resampling
        from the finest level at least that large, nodata left out. masked=True returns a
        numpy.ma.MaskedArray masking nodata, alpha and outside pixels. level picks a stored level
        (overview_level=n is level n + 1); progress is called with the fraction decoded."""
        self._check_open()
        level = _level_argument(level, overview_level, self._base)
        levels = self._src.levels
        if not 0 <= level < len(levels):
            raise ValueError(f"level {level} is outside 0..{len(levels) - 1}")
        bands, squeeze = self._bands(indexes)
        lw, lh = levels[level]
        win = as_window(window, lh, lw)
        if win is None:
            win = Window(0, 0, lw, lh)

        if out is not None:
            if not isinstance(out, np.ndarray):
                raise ValueError("out must be a NumPy array")
            shape = out.shape
            if out.ndim == 2:
                shape = (1,) + shape
            if out.ndim not in (2, 3) or shape[0] != len(bands) or (out.ndim == 2) != squeeze and indexes is not None:
                raise ValueError(f"out has shape {out.shape}; {len(bands)} band(s) are read")
            out_shape = shape[1:]
        if out_shape is not None:
            out_shape = tuple(int(v) for v in out_shape)
            if len(out_shape) == 3:
                if out_shape[0] != len(bands):
                    raise ValueError(f"out_shape {out_shape} does not hold {len(bands)} band(s)")
                out_shape = out_shape[1:]
            if len(out_shape) != 2 or min(out_shape) < 0:
                raise ValueError("out_shape must be (rows, cols) or (bands, rows, cols)")

        if not boundless:
            win = _clip(win, lw, lh)
        rows = out_shape[0] if out_shape else _round_length(win.height)
        cols = out_shape[1] if out_shape else _round_length(win.width)
        resampled = (rows, cols) != (win.height, win.width) or not _integral(win)
        method = Resampling(resampling)
        fill = fill_value if fill_value is not None else (self.nodata if self.nodata is not None else 0)
        if resampled and method != Resampling.nearest and rows and cols:
            data, valid = self._read_resampled(level, win, rows, cols, bands, method, fill, masked, progress)
        else:
            data, valid = self._read_region(level, win, rows, cols, bands, resampled, fill, masked, progress)
        if boundless and fill_value is not None and self.nodata is not None:
            # A boundless read fills every pixel without valid data, nodata inside included.
            data[_nodata_matches(data, self.nodata)] = fill_value

        if out_dtype is not None:
            data = data.astype(out_dtype)
        if out is not None:
            target = out if out.ndim == 3 else out[np.newaxis]
            np.copyto(target, data, casting="unsafe")
            data = out
            if out.ndim == 2:
                squeeze = False
        elif squeeze:
            data = data[0]
        if masked:
            mask = ~valid
            if squeeze:
                mask = mask[0]
            kwargs = {}
            if self.nodata is not None:
                kwargs["fill_value"] = self.nodata
            return np.ma.MaskedArray(data, mask=mask, **kwargs)
        return data

    def _read_region(self, level, win, rows, cols, bands, resampled, fill, want_valid, progress):
        """(data, valid) for win on level, rows x cols; valid is None unless asked for."""
        levels = self._src.levels
        lw, lh = levels[level]
        x0, y0 = int(win.col_off), int(win.row_off)
        if not resampled and rows and cols and x0 >= 0 and y0 >= 0 and x0 + cols <= lw and y0 + rows <= lh:
            # All inside: decoded straight into the array returned, nothing filled first.
            data = self._decode(level, (x0, y0, cols, rows), bands, progress)
            inside = None
        else:
            data, inside = self._read_partly_outside(level, win, rows, cols, bands, resampled, fill, progress)
        valid = None
        if want_valid:
            valid = np.ones(data.shape, bool) if inside is None else np.broadcast_to(inside, data.shape).copy()
            masks = self._masks_of(data, bands, level, win, rows, cols, resampled, progress)
            if masks is not None:
                valid &= masks
        return data, valid

    def _read_partly_outside(self, level, win, rows, cols, bands, resampled, fill, progress):
        """(data, inside) for a window reaching outside the level or resampled by nearest
        neighbour: pixels outside hold fill."""
        levels = self._src.levels
        lw, lh = levels[level]
        dtype = np.dtype(self.dtype)
        fill_ok = _representable(fill, dtype) or dtype.kind == "f"
        data = np.empty((len(bands), rows, cols), dtype)
        data[...] = fill if fill_ok else 0
        inside = np.zeros((rows, cols), bool)
        if not rows or not cols:
            return data, inside
        if resampled:
            chosen, rix, cix, kw, kh = self._plan(level, win, rows, cols)
            rok = (rix >= 0) & (rix < kh)
            cok = (cix >= 0) & (cix < kw)
            if rok.any() and cok.any():
                r0, r1 = int(rix[rok].min()), int(rix[rok].max()) + 1
                c0, c1 = int(cix[cok].min()), int(cix[cok].max()) + 1
                block = self._decode(chosen, (c0, r0, c1 - c0, r1 - r0), bands, progress)
                sel = block[:, rix[rok] - r0][:, :, cix[cok] - c0]
                data[np.ix_(range(len(bands)), np.flatnonzero(rok), np.flatnonzero(cok))] = sel
                inside[np.ix_(rok, cok)] = True
            return data, inside
        x0, y0 = int(win.col_off), int(win.row_off)
        ix0, iy0 = max(0, x0), max(0, y0)
        ix1, iy1 = min(lw, x0 + cols), min(lh, y0 + rows)
        if ix1 > ix0 and iy1 > iy0:
            data[:, iy0 - y0:iy1 - y0, ix0 - x0:ix1 - x0] = self._decode(level, (ix0, iy0, ix1 - ix0, iy1 - iy0),
                                                                         bands, progress)
            inside[iy0 - y0:iy1 - y0, ix0 - x0:ix1 - x0] = True
        return data, inside

    def _read_resampled(self, level, win, rows, cols, bands, method, fill, want_valid, progress):
        """(data, valid) for win on level resampled to rows x cols by a method other than nearest:
        the library's sized read, from the finest level at least that large, nodata left out of
        every kernel."""
        name = _METHODS.get(method)
        if name is None:
            raise ValueError(f"resampling {method.name} is not available: use one of "
                             + ", ".join(m.name for m in _METHODS))
        levels = self._src.levels
        (w0, h0), (lw, lh) = levels[0], levels[level]
        fx, fy = w0 / lw, h0 / lh
        x0, y0 = win.col_off * fx, win.row_off * fy
        x1, y1 = (win.col_off + win.width) * fx, (win.row_off + win.height) * fy
        mask = self._mask_dataset()
        if mask is not None:
            data, masked_valid = self._src.read_sized(x0, y0, x1, y1, cols, rows, name, progress=progress,
                                                      mask=mask._src)
        else:
            data = self._src.read_sized(x0, y0, x1, y1, cols, rows, name, progress=progress)
        if bands != list(self.indexes):
            data = data[[b - 1 for b in bands]]
        # Output pixels whose centres fall outside the image have no data.
        cx = win.col_off + (np.arange(cols) + 0.5) * win.width / cols
        cy = win.row_off + (np.arange(rows) + 0.5) * win.height / rows
        inside = ((cy >= 0) & (cy < lh))[:, None] & ((cx >= 0) & (cx < lw))[None, :]
        if not inside.all():
            data = np.array(data)
            data[:, ~inside] = fill if _representable(fill, data.dtype) or data.dtype.kind == "f" else 0
        valid = None
        if want_valid:
            valid = np.broadcast_to(inside, data.shape).copy()
            if mask is not None:
                valid &= masked_valid != 0
            elif self.nodata is not None:
                valid &= ~_nodata_matches(data, self.nodata)
        return data, valid

    def _decode(self, level, rect, bands, progress):
        x, y, w, h = rect
        if bands == list(self.indexes):
            return self._src.read(level=level, window=(x, y, w, h), progress=progress)
        return self._src.read(level=level, window=(x, y, w, h), bands=bands, progress=progress)

    def _masks_of(self, data, bands, level, win, rows, cols, resampled, progress):
        """Validity of the read pixels from the file's mask, the alpha band or nodata; None when all
        are valid."""
        mask = self._mask_dataset()
        if mask is not None:
            m = mask._read_region(level, win, rows, cols, [1], resampled, 0, False, progress)[0][0]
            return np.broadcast_to(m != 0, data.shape).copy()
        alpha = self._alpha_index()
        if alpha:
            a = data[bands.index(alpha)] if alpha in bands else self._read_region(
                level, win, rows, cols, [alpha], resampled, 0, False, progress)[0][0]
            valid = np.broadcast_to(a != 0, data.shape).copy()
            for i, b in enumerate(bands):
                if b == alpha:
                    valid[i] = True
            return valid
        if self.nodata is not None:
            return ~_nodata_matches(data, self.nodata)
        return None

    def read_masks(self, indexes=None, out=None, out_shape=None, window=None, boundless=False,
                   resampling=Resampling.nearest, level=None, overview_level=None):
        """Validity of each band's pixels: 255 valid, 0 nodata or outside (alpha values where the
        dataset has an alpha band). Shaped as read() shapes data."""
        self._check_open()
        level = _level_argument(level, overview_level, self._base)
        arr = self.read(indexes=indexes, window=window, masked=True, out_shape=out_shape if out is None else out.shape,
                        boundless=boundless, level=level)
        valid = ~np.ma.getmaskarray(arr)
        masks = np.where(valid, np.uint8(255), np.uint8(0))
        alpha = self._alpha_index()
        if alpha:
            a = self.read(alpha, window=window, out_shape=masks.shape[-2:], boundless=boundless, level=level)
            scaled = _alpha8(a)
            if masks.ndim == 2:
                masks = masks if indexes == alpha else np.where(valid, scaled, 0).astype(np.uint8)
            else:
                bands, _ = self._bands(indexes)
                for i, b in enumerate(bands):
                    if b != alpha:
                        masks[i] = np.where(valid[i], scaled, 0)
        if out is not None:
            np.copyto(out, masks, casting="unsafe")
            return out
        return masks

    def dataset_mask(self, out=None, out_shape=None, window=None, boundless=False, resampling=Resampling.nearest,
                     level=None, overview_level=None):
        """One mask for all bands: the alpha band where there is one, else 255 where any band is
        valid."""
        alpha = self._alpha_index()
        if alpha:
            m = self.read_masks(1 if alpha != 1 else alpha, window=window, out_shape=out_shape, boundless=boundless,
                                level=level, overview_level=overview_level)
        else:
            masks = self.read_masks(window=window, out_shape=out_shape, boundless=boundless, level=level,
                                    overview_level=overview_level)
            m = masks.max(axis=0)
        if out is not None:
            np.copyto(out, m, casting="unsafe")
            return out
        return m

    def statistics(self, bidx, approx=False, clear_cache=False):
        arr = self.read(bidx, masked=True).astype(np.float64)
        return _Statistics(float(arr.min()), float(arr.max()), float(arr.mean()), float(arr.std()))


class _Statistics:
    def __init__(self, min, max, mean, std):
        self.min, self.max, self.mean, self.std = min, max, mean, std


# The library's names of the resampling methods it has.
_METHODS = {
    Resampling.nearest: "nearest", Resampling.bilinear: "bilinear", Resampling.cubic: "cubic",
    Resampling.cubic_spline: "cubicspline", Resampling.lanczos: "lanczos", Resampling.average: "average",
    Resampling.mode: "mode", Resampling.gauss: "gauss", Resampling.max: "max", Resampling.min: "min",
    Resampling.med: "median", Resampling.q1: "q1", Resampling.q3: "q3", Resampling.rms: "rms",
}


def _entry8(entry):
    """A colour table entry of 16-bit samples as 8-bit (red, green, blue, alpha)."""
    values = [int(v) for v in entry]
    if len(values) == 3:
        values.append(65535)
    return tuple(v // 257 for v in values[:4])


def _alpha8(a):
    if a.dtype == np.uint8:
        return a
    if a.dtype == np.uint16:
        return np.where(a == 0, 0, np.maximum(a >> 8, 1)).astype(np.uint8)
    return np.where(a > 0, 255, 0).astype(np.uint8)


def _level_argument(level, overview_level, default):
    if level is not None and overview_level is not None:
        raise ValueError("give level or overview_level, not both")
    if overview_level is not None:
        return int(overview_level) + 1
    if level is not None:
        return int(level)
    return default


def _integral(win):
    return all(float(v).is_integer() for v in win.flatten())


def _round_length(v):
    return max(0, int(math.floor(v + 0.5)))


def _clip(win, width, height):
    """The window cut to the level, each side on its own: a side outside it has no pixels."""
    c0, r0 = min(max(0, win.col_off), width), min(max(0, win.row_off), height)
    c1, r1 = min(width, win.col_off + win.width), min(height, win.row_off + win.height)
    return Window(c0, r0, max(0, c1 - c0), max(0, r1 - r0))


# rasterio's names for the layout of a file: dropped (with a warning) for a writer that has no
# room for them, as a profile read from one format may be written to another.
_LAYOUT_OPTIONS = ("compress", "tiled", "blockxsize", "blockysize", "interleave", "photometric")
# Other names for the writers' options.
_ALIASES = {"zlevel": "level", "zstd_level": "level", "jpeg_quality": "quality", "webp_level": "quality",
            "num_threads": "threads"}
_PREDICTORS = {"1": "none", "2": "horizontal", "3": "float"}
# Staged rows are held until this many bytes, so that colour maps and tags given after the first
# write() still reach the file; past it the rows stream to the writer.
_STAGE_LIMIT = 256 << 20


def _yes(value):
    if isinstance(value, str):
        return value.strip().lower() in ("yes", "true", "on", "1")
    return bool(value)


def _writer_spec(path):
    suffix = os.path.splitext(str(path))[1].lower().lstrip(".")
    for spec in _vandrel.formats():
        if suffix in spec["suffixes"]:
            return spec
    raise ValueError(f"no writer takes {str(path)!r}: " + ", ".join(
        f"{s['name']} ({', '.join('.' + x for x in s['suffixes'])})" for s in _vandrel.formats()))


def _writer_options(driver, path, options):
    """The writer's creation options from rasterio's and the writer's own names (ignoring case);
    the writer's declared list then checks names and values."""
    spec = _writer_spec(path)
    declared = {o["name"] for o in spec["options"]}
    opts = {}
    for key, value in options.items():
        key = _ALIASES.get(key.lower(), key.lower())
        opts[key] = getattr(value, "value", value)  # enum members give their value
    out = {}
    tiled, bx, by = opts.pop("tiled", None), opts.pop("blockxsize", None), opts.pop("blockysize", None)
    if "tile" in declared and "tile" not in opts:
        if driver == "COG" or (tiled is not None and _yes(tiled)):
            if bx is not None and by is not None and int(bx) != int(by):
                raise ValueError(f"tiles are square: blockxsize {bx} and blockysize {by} differ")
            out["tile"] = int(bx if bx is not None else by if by is not None else 256)
        else:
            out["tile"] = 0  # strips, as rasterio writes by default
    if driver == "COG":
        out["cog"] = True
    if "compress" in opts:
        opts["compress"] = str(opts["compress"]).lower()
    if "predictor" in opts:
        opts["predictor"] = _PREDICTORS.get(str(opts["predictor"]).lower(), str(opts["predictor"]).lower())
    if "bigtiff" in opts:
        big = str(opts["bigtiff"]).lower()
        opts["bigtiff"] = "auto" if big in ("if_needed", "if_safer") else big
    if str(opts.get("threads", "")).lower() == "all_cpus":
        opts["threads"] = 0
    for key in ("interleave", "photometric"):
        opts.pop(key, None)  # the writers lay out samples pixel by pixel, in the scheme of the band count
    dropped = [k for k in _LAYOUT_OPTIONS if k in opts and k not in declared]
    for key in dropped:
        if key == "compress" and opts[key] == "none":
            opts.pop(key)
            continue
        warnings.warn(f"the {spec['name']} writer has no {key} option; {key}={opts.pop(key)!r} is left out",
                      stacklevel=4)
    out.update(opts)
    _check_options(spec, out)
    return out


def _check_options(spec, options):
    """ValueError naming the writer and the option for a name it does not declare or a value
    outside what it takes, before anything is written."""
    declared = {o["name"]: o for o in spec["options"]}
    for name, value in options.items():
        o = declared.get(name)
        if o is None:
            raise ValueError(f"the {spec['name']} writer has no option {name!r}; it takes "
                             + (", ".join(sorted(declared)) or "none"))
        text = ("yes" if value else "no") if isinstance(value, bool) else str(value).lower()
        ok = True
        if o["type"] == "choice":
            ok = text in [v.strip() for v in o["values"].replace(" or ", ", ").split(",")]
        elif o["type"] == "bool":
            ok = text in ("yes", "no", "true", "false", "on", "off", "1", "0")
        elif o["type"] in ("int", "real"):
            try:
                number = float(text) if o["type"] == "real" else int(text)
                low, _, high = o["values"].partition(" to ")
                ok = float(low) <= number <= float(high) if high else True
            except ValueError:
                ok = False
        if not ok:
            raise ValueError(f"the {spec['name']} writer's option {name}={value!r} is not one of {o['values']}")


def _crs_for_writer(crs):
    """(pyproj.CRS, what the writers take: its EPSG code when it is exactly one, else its WKT) for
    anything pyproj.CRS takes."""
    if crs is None:
        return None
    import pyproj

    if not isinstance(crs, (int, str, dict, pyproj.CRS)) and hasattr(crs, "to_wkt"):
        crs = crs.to_wkt()  # another library's CRS object
    value = pyproj.CRS.from_user_input(crs)
    code = value.to_epsg(min_confidence=100)
    return value, code if code is not None else value.to_wkt()


def _as_dtype(dtype):
    dtype = np.dtype(dtype)
    return np.dtype(np.uint8) if dtype == np.bool_ else dtype


class DatasetWriter(DatasetBase):
    """A new image, written with write(); the file appears under its name when the dataset is
    closed, and an exception inside a with block leaves no file (and any old one untouched).
    Rows reach the format's writer in order: a window may start at or after the rows written so
    far, never before them. Pixels never written are nodata (else 0)."""

    mode = "w"

    def __init__(self, path, driver=None, width=None, height=None, count=None, dtype=None, crs=None,
                 transform=None, nodata=None, **options):
        super().__init__(path)
        spec = _writer_spec(self.name)
        self.driver = driver or driver_for(self.name) or spec["name"]
        if driver in _DRIVERS and driver_for(self.name) not in (driver, "GTiff" if driver == "COG" else driver):
            raise ValueError(f"the {driver} writer takes files ending {', '.join(_DRIVERS[driver])}, not {self.name!r}")
        for name, value in (("width", width), ("height", height), ("count", count)):
            if value is None or int(value) <= 0:
                raise ValueError(f"{name} must be a positive number, not {value!r}")
        if dtype is None:
            raise ValueError("dtype is required")
        self.width, self.height, self.count = int(width), int(height), int(count)
        self._np_dtype = _as_dtype(dtype)
        self.dtype = self._np_dtype.name
        self._crs, self._epsg = _crs_for_writer(crs) or (None, None)
        if transform is not None and not isinstance(transform, Affine):
            transform = Affine(*transform) if len(transform) in (6, 9) else None
            if transform is None:
                raise ValueError("transform must be an affine.Affine or its six coefficients")
        self._transform = transform
        self.nodata = None if nodata is None else float(nodata)
        self._options = _writer_options(self.driver, self.name, options)
        self._descriptions = [""] * self.count
        self._tags = {}
        self._colormap = None
        self._writer = None
        self._fed = 0
        self._stage = None  # rows [fed, fed + len) of every band
        self._have = None  # which staged samples have been written

    @property
    def transform(self):
        return self._transform if self._transform is not None else Affine.identity()

    @property
    def crs(self):
        return self._crs

    @property
    def profile(self):
        p = self.meta
        if self._options.get("compress", "none") != "none":
            p["compress"] = self._options["compress"]
        if self._options.get("tile"):
            p.update(tiled=True, blockxsize=self._options["tile"], blockysize=self._options["tile"])
        return p

    # ---- Metadata --------------------------------------------------------------------------------

    def _before_rows(self, what):
        self._check_open()
        if self._writer is not None:
            raise ValueError(f"{what} must be given before rows stream to the file: set it before writing "
                             f"more than {_STAGE_LIMIT >> 20} MiB")

    def write_colormap(self, bidx, colormap):
        """Gives a one-band image of 8- or 16-bit indices its colour table: {index: (r, g, b[, a])}
        of 8-bit values."""
        self._before_rows("the colour map")
        if bidx != 1 or self.count != 1:
            raise ValueError("a colour map belongs to band 1 of a one-band image")
        if self._np_dtype not in (np.uint8, np.uint16):
            raise ValueError(f"a colour map needs uint8 or uint16 indices, not {self.dtype}")
        if not colormap:
            raise ValueError("the colour map is empty")
        size = max(int(i) for i in colormap) + 1
        if min(int(i) for i in colormap) < 0 or size > (256 if self._np_dtype == np.uint8 else 65536):
            raise ValueError("colour map indices must fit the band's type")
        table = [(0, 0, 0, 255)] * size
        for i, entry in colormap.items():
            e = tuple(int(v) for v in entry)
            if len(e) not in (3, 4) or any(v < 0 or v > 255 for v in e):
                raise ValueError(f"colour map entry {i}: {entry!r} is not (r, g, b[, a]) of 8-bit values")
            table[int(i)] = e + (255,) if len(e) == 3 else e
        self._colormap = table

    def update_tags(self, bidx=0, ns=None, **kwargs):
        """Adds metadata items to the dataset (bidx 0) or to a band."""
        self._before_rows("tags")
        if ns == "rio_overview":
            return  # the method overviews are made by is the one build_overviews was given
        if ns not in (None, ""):
            raise ValueError(f"tags of namespace {ns!r} are not stored")
        if bidx and not 1 <= bidx <= self.count:
            raise IndexError(f"band index {bidx} out of range")
        names = {v: k for k, v in _TIFF_TAG_NAMES.items()}
        for key, value in kwargs.items():
            key = str(key)
            if not bidx and key in names:
                self._tags[names[key]] = str(value)
            elif not bidx and key == "AREA_OR_POINT":
                continue  # every writer stores pixel-is-area
            else:
                self._tags[(_keys.GDAL_PREFIX if not bidx else f"{_keys.GDAL_PREFIX}BAND{bidx}::") + key.upper()] = str(value)

    def build_overviews(self, factors, resampling=Resampling.nearest):
        """Has the writer store reduced levels, each made from the one before by resampling. The
        writer halves the image until it fits one block: factors must be 2, 4, 8, ..., and the
        file gets every halving down to that size."""
        self._before_rows("overviews")
        declared = {o["name"] for o in _writer_spec(self.name)["options"]}
        if "overviews" not in declared:
            raise ValueError(f"the {self.driver} writer stores no overviews")
        factors = sorted(int(f) for f in factors)
        if factors != [2 << i for i in range(len(factors))]:
            raise ValueError(f"overview factors {factors}: each overview halves the one before (2, 4, 8, ...)")
        name = _METHODS.get(Resampling(resampling))
        if name is None:
            raise ValueError(f"overviews cannot be made by {Resampling(resampling).name}")
        self._options.update(overviews=True, resampling=name)

    def set_band_description(self, bidx, value):
        self._before_rows("band descriptions")
        if not 1 <= bidx <= self.count:
            raise IndexError(f"band index {bidx} out of range")
        self._descriptions[bidx - 1] = str(value)

    # ---- Rows ---------------------------------------------------------------------------------

    def write(self, arr, indexes=None, window=None):
        """Writes arr to the bands (an int index takes a 2-D array, a list or None a 3-D one) in
        window (all of the image by default)."""
        self._check_open()
        if indexes is None:
            bands = list(self.indexes)
        elif isinstance(indexes, (int, np.integer)):
            bands = [int(indexes)]
        else:
            bands = [int(b) for b in indexes]
        for b in bands:
            if not 1 <= b <= self.count:
                raise IndexError(f"band index {b} out of range (not in {self.indexes})")
        if np.ma.isMaskedArray(arr):
            arr = arr.filled(self.nodata if self.nodata is not None else 0)
        arr = np.asarray(arr)
        if arr.ndim == 2 and (isinstance(indexes, (int, np.integer)) or len(bands) == 1):
            arr = arr[np.newaxis]
        if arr.ndim != 3 or arr.shape[0] != len(bands):
            raise ValueError(f"an array of shape {arr.shape} does not fit {len(bands)} band(s)")
        win = as_window(window, self.height, self.width)
        if win is None:
            win = Window(0, 0, self.width, self.height)
        if not _integral(win):
            raise ValueError(f"{win} is not in whole pixels")
        c0, r0, w, h = (int(v) for v in win.flatten())
        if c0 < 0 or r0 < 0 or c0 + w > self.width or r0 + h > self.height:
            raise ValueError(f"{win} reaches outside the {self.width} x {self.height} image")
        if arr.shape[1:] != (h, w):
            raise ValueError(f"an array of {arr.shape[1]} x {arr.shape[2]} pixels does not fill {win}")
        if h == 0 or w == 0:
            return
        if r0 < self._fed:
            raise ValueError(f"rows {r0} to {r0 + h - 1} come after row {self._fed - 1} was written: this writer "
                             "takes rows in order (write each window at or below the rows already written)")
        arr = _cast(arr, self._np_dtype)
        if (self._writer is not None and self._stage is None and r0 == self._fed and w == self.width
                and bands == list(self.indexes)):
            self._writer.write(arr)
            self._fed += h
            return
        self._stage_rows(arr, bands, c0, r0, w, h)
        self._flush()

    def _stage_rows(self, arr, bands, c0, r0, w, h):
        need = r0 + h - self._fed
        held = 0 if self._stage is None else self._stage.shape[1]
        if need > held:
            rows = min(self.height - self._fed, max(need, 2 * held))
            stage = np.empty((self.count, rows, self.width), self._np_dtype)
            have = np.zeros((self.count, rows, self.width), bool)
            if held:
                stage[:, :held] = self._stage
                have[:, :held] = self._have
            self._stage, self._have = stage, have
        y = r0 - self._fed
        idx = [b - 1 for b in bands]
        self._stage[idx, y:y + h, c0:c0 + w] = arr
        self._have[idx, y:y + h, c0:c0 + w] = True

    def _flush(self, finishing=False):
        """Hands complete leading rows to the writer, starting it once the staged rows pass the
        limit (or when finishing)."""
        if self._stage is None:
            return
        if finishing:
            done = self._stage.shape[1]
            self._stage[~self._have] = self._fill()
        else:
            complete = self._have.all(axis=(0, 2))
            done = int(np.argmin(complete)) if not complete.all() else complete.size
        if done == 0:
            return
        if self._writer is None:
            if not finishing and self._stage.nbytes < _STAGE_LIMIT:
                return
            self._start()
        self._writer.write(self._stage[:, :done])
        self._fed += done
        if done == self._stage.shape[1]:
            self._stage = self._have = None
        else:
            self._stage, self._have = self._stage[:, done:].copy(), self._have[:, done:].copy()

    def _fill(self):
        return self.nodata if self.nodata is not None and _representable(self.nodata, self._np_dtype) or (
            self.nodata is not None and self._np_dtype.kind == "f") else 0

    def _start(self):
        geo = None
        if self._transform is not None:
            t = self._transform
            geo = (t.c, t.a, t.b, t.f, t.d, t.e)
        kwargs = dict(self._options)
        if self.driver in ("GTiff", "COG") and self._colormap is None and "colorspace" not in kwargs:
            # Three or four bytes are RGB (the fourth alpha), anything else plain bands.
            rgb = self._np_dtype == np.uint8 and self.count in (3, 4)
            kwargs["colorspace"] = "rgb" if rgb else "gray" if self.count == 1 else "multispectral"
        if self._tags:
            kwargs["tags"] = dict(self._tags)
        if self._colormap is not None:
            kwargs["colormap"] = self._colormap
        if any(self._descriptions):
            kwargs["descriptions"] = list(self._descriptions)
        self._writer = _vandrel.Writer(self.name, self.width, self.height, self.count, self._np_dtype, geo=geo,
                                       crs=self._epsg, nodata=_nodata_text(self.nodata), **kwargs)

    def close(self):
        """Writes what is left (unwritten pixels as nodata, else 0) and finishes the file."""
        if self._closed:
            return
        try:
            self._flush(finishing=True)
            if self._writer is None:
                self._start()
            rows = self.height - self._fed
            if rows:
                step = max(1, (8 << 20) // max(1, self.width * self.count * self._np_dtype.itemsize))
                block = np.full((self.count, min(step, rows), self.width), self._fill(), self._np_dtype)
                while rows:
                    n = min(rows, block.shape[1])
                    self._writer.write(block[:, :n])
                    rows -= n
                    self._fed += n
            self._writer.close()
        except BaseException:
            self.abort()
            raise
        self._closed = True

    def abort(self):
        """Drops the file being written; an old file of that name stays as it was."""
        if self._writer is not None:
            self._writer.abort()
        self._writer = None
        self._stage = self._have = None
        self._closed = True

    def __exit__(self, exc_type, *exc):
        if exc_type is None:
            self.close()
        else:
            self.abort()
        return False


def _nodata_text(nodata):
    if nodata is None:
        return None
    if math.isnan(nodata):
        return "nan"
    return repr(int(nodata)) if float(nodata).is_integer() else repr(nodata)


def _cast(arr, dtype):
    """arr in dtype; integers from wider or floating types are clipped to the range first."""
    if arr.dtype == dtype:
        return arr
    if dtype.kind in "iu" and (arr.dtype.kind == "f" or np.can_cast(dtype, arr.dtype) and arr.dtype != dtype):
        info = np.iinfo(dtype)
        arr = np.clip(np.rint(arr) if arr.dtype.kind == "f" else arr, info.min, info.max)
    return arr.astype(dtype)
