"""Coordinate reference systems: datasets give theirs as a pyproj.CRS, and a new dataset takes
anything pyproj.CRS takes (an EPSG code, "EPSG:32633", WKT, a PROJ string or dict, a CRS)."""

from pyproj import CRS

__all__ = ["CRS"]
