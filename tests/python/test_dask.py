import warnings

import numpy as np
import pytest
from affine import Affine
from conftest import write

import vandrel

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
xr = pytest.importorskip("xarray")

NORTH_UP = Affine(10.0, 0.0, 1000.0, 0.0, -10.0, 5000.0)


@pytest.fixture
def gray16(tmp_path, image):
    data = image(1, 300, 410, np.uint16) * 3
    return write(tmp_path / "bands.png", data), data


@pytest.fixture
def dem(tmp_path, image):
    """A DEM whose nodata, if counted, would pull every mean down."""
    data = image(1, 200, 170, np.float32) + 100
    data[0, 50:120, 20:150] = -9999
    return write(tmp_path / "dem.tif", data, nodata=-9999, crs="EPSG:32633", transform=NORTH_UP, tiled=True,
                 blockxsize=64, blockysize=64), data


def test_chunks_cover_the_level(gray16):
    path, data = gray16
    arr = vandrel.to_dask(path, chunks=(128, 100))
    assert arr.shape == data.shape and arr.dtype == data.dtype
    assert arr.chunks == ((1,), (128, 128, 44), (100, 100, 100, 100, 10))
    np.testing.assert_array_equal(arr.compute(scheduler="sync"), data)


def test_masked_chunks_skip_nodata(dem):
    path, data = dem
    arr = vandrel.to_dask(path, chunks=64, masked=True)
    valid = data[data != -9999]
    assert float(arr.mean().compute(scheduler="threads")) == pytest.approx(valid.mean(), rel=1e-6)
    np.testing.assert_array_equal(np.ma.getmaskarray(arr.compute()), data == -9999)


def test_a_local_cluster_of_processes_computes_what_numpy_does(dem):
    path, data = dem
    valid = np.ma.masked_equal(data, -9999)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            plain = vandrel.to_dask(path, chunks=(64, 64))
            masked = vandrel.to_dask(path, chunks=(64, 64), masked=True)
            means = client.compute(masked.mean(axis=(1, 2))).result()
            above = client.compute((plain > 150).sum()).result()
            nanmean = client.compute(vandrel.to_xarray(path, chunks=64, masked=True).mean()).result()
    np.testing.assert_allclose(np.ma.getdata(means), valid.mean(axis=(1, 2)), rtol=1e-6)
    assert float(nanmean) == pytest.approx(float(valid.mean()), rel=1e-6)
    assert above == int((data > 150).sum())


def spatial_ref_of(arr):
    return {k: arr.spatial_ref.attrs[k] for k in ("crs_wkt", "GeoTransform")}


@pytest.mark.parametrize("masked", [False, True])
def test_xarray_is_laid_out_as_rioxarray_opens_it(dem, masked):
    rioxarray = pytest.importorskip("rioxarray")
    path, _ = dem
    ours = vandrel.to_xarray(path, chunks=64, masked=masked)
    theirs = rioxarray.open_rasterio(path, masked=masked)
    assert ours.dims == theirs.dims and ours.shape == theirs.shape and ours.dtype == theirs.dtype
    for name in ("band", "x", "y"):
        np.testing.assert_allclose(ours[name].values, theirs[name].values)
    assert ours.rio.crs == theirs.rio.crs
    assert ours.rio.transform().almost_equals(theirs.rio.transform())
    assert ours.rio.bounds() == pytest.approx(theirs.rio.bounds())
    assert ours.rio.nodata == theirs.rio.nodata or (np.isnan(ours.rio.nodata) and np.isnan(theirs.rio.nodata))
    assert ours.rio.encoded_nodata == theirs.rio.encoded_nodata
    assert ours.spatial_ref.attrs["GeoTransform"].split() == theirs.spatial_ref.attrs["GeoTransform"].split()
    assert ours.attrs.get("_FillValue") == theirs.attrs.get("_FillValue")
    np.testing.assert_array_equal(ours.values, theirs.values)


def test_rotated_grids_keep_their_rotation(tmp_path, image):
    rioxarray = pytest.importorskip("rioxarray")
    t = Affine.translation(1000, 2000) * Affine.rotation(30) * Affine.scale(5, -5)
    path = write(tmp_path / "rot.tif", image(1, 20, 30), crs="EPSG:32633", transform=t)
    arr = vandrel.to_xarray(path)
    assert arr.rio.transform().almost_equals(t)
    # Each pixel's centre, rotation included.
    assert (float(arr.xc[4, 7]), float(arr.yc[4, 7])) == pytest.approx(t * (7.5, 4.5))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = rioxarray.open_rasterio(path)
    assert arr.rio.bounds() == pytest.approx(theirs.rio.bounds())


def test_scale_and_offset_reach_the_attributes(tmp_path, image):
    path = tmp_path / "scaled.tif"
    with vandrel.open(path, "w", width=8, height=6, count=1, dtype="uint16") as dst:
        dst.write(image(1, 6, 8, np.uint16))
        dst.update_tags(1, SCALE=0.5, OFFSET=-10)
    arr = vandrel.to_xarray(path)
    assert (arr.attrs["scale_factor"], arr.attrs["add_offset"]) == (0.5, -10.0)
