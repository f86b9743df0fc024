"""Enumerations with the numbers rasterio users know."""

from enum import Enum, IntEnum


class Resampling(IntEnum):
    """How a read with out_shape computes each output pixel."""

    nearest = 0
    bilinear = 1
    cubic = 2
    cubic_spline = 3
    lanczos = 4
    average = 5
    mode = 6
    gauss = 7
    max = 8
    min = 9
    med = 10
    q1 = 11
    q3 = 12
    sum = 13
    rms = 14


class ColorInterp(IntEnum):
    """What each band of a dataset holds."""

    undefined = 0
    gray = 1
    grey = 1
    palette = 2
    red = 3
    green = 4
    blue = 5
    alpha = 6


class MaskFlags(IntEnum):
    all_valid = 1
    per_dataset = 2
    alpha = 4
    nodata = 8


class Compression(Enum):
    none = "NONE"
    lzw = "LZW"
    deflate = "DEFLATE"
    zstd = "ZSTD"
    jpeg = "JPEG"
    webp = "WEBP"
    packbits = "PACKBITS"
    lerc = "LERC"
    jpeg2000 = "JPEG2000"


class Interleaving(Enum):
    pixel = "PIXEL"
    band = "BAND"
    line = "LINE"
