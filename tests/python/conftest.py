import numpy as np
import pytest


def formula(bands, height, width, dtype=np.uint8, x0=0, y0=0):
    """Pixel values computed from their position, so expected windows need no stored file."""
    y, x = np.mgrid[y0:y0 + height, x0:x0 + width]
    planes = [(x * 3 + y * 7 + b * 50) % 251 for b in range(bands)]
    return np.stack(planes).astype(dtype)


@pytest.fixture
def image():
    return formula


@pytest.fixture
def rgb_png(tmp_path):
    import vandrel

    data = formula(3, 61, 83)
    path = tmp_path / "rgb.png"
    vandrel.write(path, data)
    return path, data
