"""Coordinate reference systems: datasets give theirs as a pyproj.CRS, and a new dataset takes
anything pyproj.CRS takes (an EPSG code, "EPSG:32633", WKT, a PROJ string or dict, a CRS).
pyproj is imported on first use of CRS, so that importing vandrel stays quick."""

__all__ = ["CRS"]


def __getattr__(name):
    if name == "CRS":
        from pyproj import CRS

        return CRS
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
