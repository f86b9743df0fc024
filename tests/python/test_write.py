import numpy as np
import pytest
from affine import Affine
from conftest import write

import vandrel
from vandrel.windows import Window


@pytest.mark.parametrize("suffix", ["png", "raw"])
def test_round_trip(tmp_path, image, suffix):
    data = image(3, 40, 50)
    path = write(tmp_path / f"out.{suffix}", data)
    if suffix == "raw":
        np.testing.assert_array_equal(np.fromfile(path, np.uint8).reshape(40, 50, 3).transpose(2, 0, 1), data)
    else:
        np.testing.assert_array_equal(vandrel.open(path).read(), data)


def writes_in_row_blocks(dst, data):
    for y in range(0, data.shape[1], 7):
        dst.write(data[:, y:y + 7], window=Window(0, y, data.shape[2], min(7, data.shape[1] - y)))


def writes_band_by_band(dst, data):
    for b in range(data.shape[0]):
        dst.write(data[b], b + 1)


def writes_tiles_left_to_right(dst, data):
    for y in range(0, data.shape[1], 16):
        for x in range(0, data.shape[2], 16):
            block = data[:, y:y + 16, x:x + 16]
            dst.write(block, window=Window(x, y, block.shape[2], block.shape[1]))


def writes_bands_of_windows(dst, data):
    for y in range(0, data.shape[1], 25):
        for b in (2, 1):
            dst.write(data[b - 1:b, y:y + 25], indexes=[b], window=((y, min(y + 25, data.shape[1])), (0, data.shape[2])))


@pytest.mark.parametrize("order", [writes_in_row_blocks, writes_band_by_band, writes_tiles_left_to_right,
                                   writes_bands_of_windows])
def test_writes_in_any_forward_order(tmp_path, image, order):
    data = image(2, 100, 64, np.uint16)
    path = tmp_path / "out.tif"
    with vandrel.open(path, "w", driver="GTiff", width=64, height=100, count=2, dtype="uint16") as dst:
        order(dst, data)
    with vandrel.open(path) as src:
        assert src.dtypes == ("uint16", "uint16")
        np.testing.assert_array_equal(src.read(), data)


def test_rows_streamed_past_the_stage_still_land(tmp_path, image, monkeypatch):
    import vandrel.io

    monkeypatch.setattr(vandrel.io, "_STAGE_LIMIT", 1000)
    data = image(1, 90, 40)
    path = tmp_path / "s.tif"
    with vandrel.open(path, "w", width=40, height=90, count=1, dtype="uint8") as dst:
        dst.write(data[0, :30], 1, window=Window(0, 0, 40, 30))  # staged past the limit, then streamed
        dst.write(data[:, 30:], window=Window(0, 30, 40, 60))
        with pytest.raises(ValueError, match="before rows stream"):
            dst.update_tags(LATE="1")
    np.testing.assert_array_equal(vandrel.open(path).read(), data)


def test_unwritten_pixels_are_nodata(tmp_path):
    path = tmp_path / "part.tif"
    with vandrel.open(path, "w", width=10, height=6, count=1, dtype="int16", nodata=9) as dst:
        dst.write(np.ones((2, 4)), 1, window=Window(3, 2, 4, 2))
    arr = vandrel.open(path).read(1)
    expected = np.full((6, 10), 9)
    expected[2:4, 3:7] = 1
    np.testing.assert_array_equal(arr, expected)


def test_rows_before_the_written_ones_are_refused(tmp_path, image):
    with vandrel.open(tmp_path / "o.tif", "w", width=8, height=8, count=1, dtype="uint8") as dst:
        dst.write(image(1, 4, 8), window=Window(0, 4, 8, 4))
        dst.write(image(1, 4, 8), window=Window(0, 0, 8, 4))  # still staged: accepted
    with pytest.raises(ValueError, match="in order"):
        with vandrel.open(tmp_path / "p.tif", "w", width=8, height=8, count=1, dtype="uint8") as dst:
            dst._start()  # rows stream from the first write
            dst.write(image(1, 4, 8), window=Window(0, 0, 8, 4))
            dst.write(image(1, 2, 8), window=Window(0, 3, 8, 2))
    assert not (tmp_path / "p.tif").exists()


def test_failed_writes_leave_no_file_and_the_old_one_untouched(tmp_path, image):
    path = write(tmp_path / "old.png", image(3, 10, 10))
    before = path.read_bytes()
    with pytest.raises(RuntimeError):
        with vandrel.open(path, "w", width=10, height=10, count=3, dtype="uint8") as dst:
            dst.write(np.zeros((3, 10, 10), np.uint8))
            raise RuntimeError("stop")
    assert path.read_bytes() == before


@pytest.mark.parametrize(
    "kwargs, match",
    [
        (dict(driver="PNG"), "takes files ending"),
        (dict(compress="brotli"), "compress"),
        (dict(zlevel=40), "level"),
        (dict(tiled=True, blockxsize=256, blockysize=128), "square"),
        (dict(frobnicate=1), "frobnicate"),
        (dict(width=0), "width"),
        (dict(dtype=None), "dtype"),
    ],
)
def test_bad_creation_arguments(tmp_path, kwargs, match):
    profile = {**dict(width=4, height=4, count=1, dtype="uint8"), **kwargs}
    with pytest.raises(ValueError, match=match):
        vandrel.open(tmp_path / "x.tif", "w", **profile)
    with pytest.raises(ValueError):
        vandrel.open(tmp_path / "x.unknown", "w", width=4, height=4, count=1, dtype="uint8")


@pytest.mark.parametrize(
    "dtype, values",
    [
        ("uint8", [0, 255]),
        ("uint16", [0, 65535]),
        ("uint32", [0, 2**32 - 1]),
        ("float32", [-1.5, 3.25e38]),
        ("float64", [-1e300, np.nan]),
        ("bool", [False, True]),
        ("int8", [-128, 127]),
        ("int16", [-32768, 32767]),
        ("int32", [-(2**31), 2**31 - 1]),
    ],
)
def test_every_stored_dtype_round_trips(tmp_path, dtype, values):
    data = np.resize(np.array(values, dtype), (1, 5, 7))
    path = write(tmp_path / "t.tif", data, compress="zstd")
    with vandrel.open(path) as src:
        assert src.dtypes[0] == ("uint8" if dtype == "bool" else dtype)
        np.testing.assert_array_equal(src.read(1), data[0].astype(src.dtypes[0]))


def test_profile_writes_back(tmp_path, image):
    data = image(3, 50, 70)
    profile = dict(driver="GTiff", width=70, height=50, count=3, dtype="uint8", crs="EPSG:32633",
                   transform=Affine(10, 0, 500000, 0, -10, 5000000), nodata=0, tiled=True, blockxsize=32,
                   blockysize=32, compress="deflate")
    src_path = tmp_path / "a.tif"
    with vandrel.open(src_path, "w", **profile) as dst:
        dst.write(data)
    with vandrel.open(src_path) as src:
        copy = tmp_path / "b.tif"
        with vandrel.open(copy, "w", **src.profile) as dst:
            dst.write(src.read())
    with vandrel.open(src_path) as a, vandrel.open(copy) as b:
        assert a.profile == b.profile
        np.testing.assert_array_equal(a.read(), b.read())
