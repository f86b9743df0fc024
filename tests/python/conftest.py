import warnings

import numpy as np
import pytest

import vandrel


def formula(bands, height, width, dtype=np.uint8, x0=0, y0=0):
    """Pixel values computed from their position, so expected windows need no stored file."""
    y, x = np.mgrid[y0:y0 + height, x0:x0 + width]
    planes = [(x * 3 + y * 7 + b * 50) % 251 for b in range(bands)]
    return np.stack(planes).astype(dtype)


def write(path, data, **profile):
    """Writes a (bands, rows, cols) array with the library's writers in one call."""
    data = np.asarray(data)
    if data.ndim == 2:
        data = data[np.newaxis]
    count, height, width = data.shape
    with vandrel.open(path, "w", width=width, height=height, count=count, dtype=data.dtype, **profile) as dst:
        dst.write(data)
    return path


@pytest.fixture
def image():
    return formula


@pytest.fixture
def rgb_png(tmp_path):
    data = formula(3, 61, 83)
    return write(tmp_path / "rgb.png", data), data


@pytest.fixture(autouse=True)
def _quiet_ungeoreferenced():
    # Most fixtures carry no georeferencing; the warning is tested where it matters.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", category=vandrel.NotGeoreferencedWarning)
        yield
