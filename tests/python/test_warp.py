import numpy as np
import pytest
import rasterio
import rasterio.vrt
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
    left, bottom, right, top = 1400000.0, 5980000.0, 1480000.0, 6060000.0  # inside the footprint
    out = tmp_path / "ours.tif"
    vandrel.warp(path, out, "EPSG:3857", bounds=(left, bottom, right, top), size=(80, 80), dst_nodata=0, error=1e-6)
    with rasterio.open(out) as d:
        ours = d.read(1)
    # Both with exact transforms: what is left are sample points on a pixel boundary.
    with rasterio.open(path) as src, rasterio.vrt.WarpedVRT(
            src, crs="EPSG:3857", transform=Affine(1000.0, 0, left, 0, -1000.0, top), width=80, height=80,
            resampling=rasterio.enums.Resampling.nearest, tolerance=1e-9) as peer:
        theirs = peer.read(1)
    assert (ours != 0).all()
    assert (ours != theirs).mean() < 0.01


def test_warp_refuses_contradictory_grids(tmp_path, utm):
    path, _ = utm
    with pytest.raises(ValueError):
        vandrel.warp(path, tmp_path / "x.tif", 3857, resolution=(100, 100), size=(10, 10))


def test_warped_vrt_reads_as_the_warped_file_and_the_peer(tmp_path, utm):
    path, data = utm
    left, bottom, right, top = 1400000.0, 5980000.0, 1480000.0, 6060000.0  # inside the footprint
    grid = Affine(1000.0, 0, left, 0, -1000.0, top)
    out = tmp_path / "merc.tif"
    vandrel.warp(path, out, 3857, bounds=(left, bottom, right, top), size=(80, 80), resampling="bilinear")
    with rasterio.open(out) as d:
        written = d.read(1)
    with vandrel.open(path) as src, vandrel.vrt.WarpedVRT(src, crs="EPSG:3857", transform=grid, width=80, height=80,
                                                          resampling=vandrel.Resampling.bilinear, nodata=0) as vrt:
        assert (vrt.width, vrt.height, vrt.count) == (80, 80, 1)
        assert vrt.crs.to_epsg() == 3857
        assert vrt.transform.almost_equals(grid)
        assert vrt.nodata == 0
        ours = vrt.read(1)
        window = vrt.read(1, window=vandrel.windows.Window(20, 30, 25, 17))
        masked = vrt.read(1, masked=True)
    assert np.array_equal(ours, written)
    assert np.array_equal(window, ours[30:47, 20:45])
    assert np.array_equal(masked.mask, ours == 0)
    with rasterio.open(path) as src, rasterio.vrt.WarpedVRT(src, crs="EPSG:3857", transform=grid, width=80, height=80,
                                                            resampling=rasterio.enums.Resampling.bilinear) as peer:
        theirs = peer.read(1)
    assert (ours != 0).all() and (theirs != 0).all()
    assert np.abs(ours.astype(int) - theirs).mean() < 1


def test_warped_vrt_refuses_half_a_grid(utm):
    path, _ = utm
    with pytest.raises(ValueError):
        vandrel.vrt.WarpedVRT(path, crs=3857, width=10)
    with pytest.raises(ValueError):
        vandrel.vrt.WarpedVRT(path)
