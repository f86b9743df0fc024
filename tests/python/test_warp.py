import numpy as np
import pytest
import rasterio
import rasterio.warp
from affine import Affine

import vandrel

UTM = Affine(1000.0, 0.0, 300000.0, 0.0, -1000.0, 5300000.0)


@pytest.fixture
def utm(tmp_path):
    y, x = np.mgrid[0:90, 0:120]
    data = (120 + 60 * np.sin(x * 0.07) + 40 * np.cos(y * 0.05)).astype(np.uint8)
    path = tmp_path / "utm.tif"
    with vandrel.open(path, "w", width=120, height=90, count=1, dtype="uint8", crs="EPSG:32633",
                      transform=UTM) as dst:
        dst.write(data, 1)
    return path, data


def test_warp_to_web_mercator_is_georeferenced_and_in_range(tmp_path, utm):
    path, data = utm
    out = tmp_path / "merc.tif"
    gt, w, h = vandrel.warp(path, out, 3857, resampling="lanczos", compress="deflate")
    with rasterio.open(out) as d:
        assert (d.width, d.height) == (w, h)
        assert d.transform.to_gdal() == pytest.approx(gt)
        assert d.crs.to_epsg() == 3857
        a = d.read(1)
    inside = a[a != 0]
    assert inside.size > a.size // 2
    assert inside.min() >= data.min() and inside.max() <= data.max()


def test_warp_on_a_given_grid_matches_the_peer_nearest(tmp_path, utm):
    path, data = utm
    left, bottom, right, top = 1680000.0, 5230000.0, 1760000.0, 5310000.0
    out = tmp_path / "ours.tif"
    vandrel.warp(path, out, "EPSG:3857", bounds=(left, bottom, right, top), size=(80, 80), dst_nodata=0)
    with rasterio.open(out) as d:
        ours = d.read(1)
    theirs = np.zeros((80, 80), np.uint8)
    rasterio.warp.reproject(data, theirs, src_transform=UTM, src_crs="EPSG:32633",
                            dst_transform=Affine(1000.0, 0, left, 0, -1000.0, top), dst_crs="EPSG:3857",
                            resampling=rasterio.warp.Resampling.nearest, dst_nodata=0)
    assert (ours != theirs).mean() < 0.01


def test_warp_refuses_contradictory_grids(tmp_path, utm):
    path, _ = utm
    with pytest.raises(ValueError):
        vandrel.warp(path, tmp_path / "x.tif", 3857, resolution=(100, 100), size=(10, 10))
