import os
import signal
import threading
import time

import numpy as np
import pytest
from conftest import write

import vandrel
from vandrel.windows import Window


def test_dataset_describes_the_image_and_closes(rgb_png):
    path, data = rgb_png
    with vandrel.open(path) as src:
        assert (src.width, src.height, src.count, src.shape) == (83, 61, 3, (61, 83))
        assert src.dtypes == ("uint8",) * 3 and src.indexes == (1, 2, 3)
        assert src.name == str(path) and src.mode == "r" and src.driver == "PNG"
        assert not src.closed
    assert src.closed
    with pytest.raises(ValueError):
        src.read()


@pytest.mark.parametrize(
    "indexes, window, expected",
    [
        (None, None, lambda d: d),
        (1, None, lambda d: d[0]),
        ([3, 1], None, lambda d: d[[2, 0]]),
        ([2], Window(5, 7, 20, 11), lambda d: d[[1], 7:18, 5:25]),
        (2, ((7, 18), (5, 25)), lambda d: d[1, 7:18, 5:25]),
        (None, (slice(60, 61), slice(82, 83)), lambda d: d[:, 60:61, 82:83]),
        # Cut to the image unless boundless, each side on its own.
        (1, Window(80, 58, 10, 10), lambda d: d[0, 58:, 80:]),
        ([1, 2], Window(90, 10, 10, 10), lambda d: d[:2, 10:20, 83:]),
    ],
)
def test_bands_and_windows(rgb_png, indexes, window, expected):
    path, data = rgb_png
    with vandrel.open(path) as src:
        arr = src.read(indexes, window=window)
    want = expected(data)
    assert arr.shape == want.shape
    np.testing.assert_array_equal(arr, want)


def test_out_is_filled_in_place(rgb_png):
    path, data = rgb_png
    with vandrel.open(path) as src:
        planar = np.zeros((3, 61, 83), np.uint8)
        assert src.read(out=planar) is planar
        np.testing.assert_array_equal(planar, data)
        band = np.zeros((61, 83), np.float32)
        assert src.read(2, out=band) is band
        np.testing.assert_array_equal(band, data[1])


def test_boundless_reads_fill_outside(rgb_png):
    path, data = rgb_png
    with vandrel.open(path) as src:
        arr = src.read(1, window=Window(-2, 59, 5, 4), boundless=True, fill_value=7)
        m = src.read(1, window=Window(-2, 59, 5, 4), boundless=True, masked=True)
    expected = np.full((4, 5), 7, np.uint8)
    expected[:2, 2:] = data[0, 59:61, 0:3]
    np.testing.assert_array_equal(arr, expected)
    assert m.mask.sum() == 20 - 6 and not m.mask[:2, 2:].any()


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(window=(0, 0, 10, 10)), ValueError),
        (dict(level=5), ValueError),
        (dict(indexes=4), IndexError),
        (dict(indexes=[0]), IndexError),
        (dict(out=np.zeros((3, 2), np.uint8)), ValueError),
        (dict(out_shape=(2, 5, 5)), ValueError),
        (dict(level=1, overview_level=0), ValueError),
    ],
)
def test_bad_arguments(rgb_png, kwargs, error):
    with vandrel.open(rgb_png[0]) as src, pytest.raises(error):
        src.read(**kwargs)


def test_missing_and_damaged_files(tmp_path):
    with pytest.raises(vandrel.VandrelIOError) as e:
        vandrel.open(tmp_path / "missing.png")
    assert isinstance(e.value, OSError) and "missing.png" in str(e.value)
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    with pytest.raises((vandrel.VandrelIOError, vandrel.VandrelError)) as e:
        vandrel.open(bad).read()
    assert str(e.value)
    with pytest.raises(ValueError):
        vandrel.open(tmp_path / "a.png", "r+")


def test_progress_is_called_and_can_stop_a_read(tmp_path):
    path = write(tmp_path / "tall.png", np.zeros((1, 2000, 300), np.uint8))
    seen = []
    vandrel.open(path).read(progress=seen.append)
    assert seen and 0.0 < seen[-1] <= 1.0

    class Stop(Exception):
        pass

    def stop(fraction):
        raise Stop()

    with pytest.raises(Stop):
        vandrel.open(path).read(progress=stop)

    def press_ctrl_c(fraction):
        os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        vandrel.open(path).read(progress=press_ctrl_c)


def test_the_gil_is_released_while_decoding(tmp_path):
    data = np.random.default_rng(1).integers(0, 255, (3, 3000, 3000), dtype=np.uint8)
    path = write(tmp_path / "big.png", data, zlevel=1)
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=count)
    t.start()
    try:
        start = len(ticks)
        vandrel.open(path).read()
        during = len(ticks) - start
    finally:
        done.set()
        t.join()
    assert during > 0


def test_navigator_views(rgb_png):
    path, data = rgb_png
    nav = vandrel.Navigator(vandrel.open(path), 40, 30)
    nav.pan_to(10, 5)
    assert nav.support == (10, 5, 40, 30)
    np.testing.assert_array_equal(nav.load(), data[:, 5:35, 10:50])
    nav.pan_by(3, 2)
    np.testing.assert_array_equal(nav.load(), data[:, 7:37, 13:53])


def test_version_is_the_projects():
    import re

    assert re.fullmatch(r"\d+\.\d+\.\d+", vandrel.__version__)
