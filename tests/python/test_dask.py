import numpy as np
import pytest

import vandrel

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")


@pytest.fixture
def gray16(tmp_path, image):
    data = image(2, 300, 410, np.uint16) * 3
    path = tmp_path / "bands.png"
    vandrel.write(path, data[:1])
    return path, data[:1]


def test_chunks_cover_the_level(gray16):
    path, data = gray16
    arr = vandrel.to_dask(path, chunks=(128, 100))
    assert arr.shape == data.shape and arr.dtype == data.dtype
    assert arr.chunks == ((1,), (128, 128, 44), (100, 100, 100, 100, 10))
    np.testing.assert_array_equal(arr.compute(scheduler="sync"), data)


def test_xarray_coordinates_follow_the_georeferencing(tmp_path, image):
    xr = pytest.importorskip("xarray")
    data = image(1, 20, 30)
    path = tmp_path / "geo.png"
    vandrel.write(path, data, geo=(1000.0, 10.0, 0.0, 5000.0, 0.0, -10.0))
    arr = vandrel.to_xarray(path, chunks=16)
    assert isinstance(arr, xr.DataArray) and arr.dims == ("band", "y", "x")
    np.testing.assert_allclose(arr.x.values[:2], [1005.0, 1015.0])
    np.testing.assert_allclose(arr.y.values[:2], [4995.0, 4985.0])
    np.testing.assert_array_equal(arr.values, data)


def test_a_local_cluster_of_processes_computes_what_numpy_does(gray16):
    path, data = gray16
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            arr = vandrel.to_dask(path, chunks=(64, 64))
            means = client.compute(arr.mean(axis=(1, 2))).result()
            above = client.compute((arr > 300).sum()).result()
    np.testing.assert_allclose(means, data.mean(axis=(1, 2)))
    assert above == int((data > 300).sum())
