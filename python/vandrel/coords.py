"""Bounding boxes in georeferenced coordinates."""

from collections import namedtuple

BoundingBox = namedtuple("BoundingBox", ("left", "bottom", "right", "top"))
BoundingBox.__doc__ = "left, bottom, right and top edges in the dataset's coordinates."
