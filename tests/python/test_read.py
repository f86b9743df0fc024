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


def test_closing_releases_the_file(tmp_path, image):
    path = write(tmp_path / "tiles.tif", image(3, 300, 300), tiled=True, blockxsize=64, blockysize=64)
    fds = lambda: len(os.listdir("/proc/self/fd"))  # noqa: E731
    before = fds()
    src = vandrel.open(path)
    src.read(1, window=Window(70, 70, 10, 10))
    assert fds() > before
    src.close()
    assert fds() == before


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


@pytest.mark.parametrize(
    "kwargs, error",
    [
        # Sums that overflow 64 bits, and numbers beyond them, are outside too.
        (dict(window=(2**62, 0, 2**62, 1)), ValueError),
        (dict(window=(0, 2**62, 1, 2**62 + 1)), ValueError),
        (dict(window=(2**64, 0, 1, 1)), ValueError),
        (dict(window=(0, 0, 2**64 + 5, 1)), ValueError),
        (dict(window=(0, 0, 1.5, 1)), TypeError),
        (dict(bands=[2**64 + 1]), ValueError),
        (dict(bands=2**32 + 1), ValueError),
    ],
)
def test_the_compiled_reader_checks_numbers_without_overflow(rgb_png, kwargs, error):
    with pytest.raises(error):
        vandrel.Source(rgb_png[0]).read(**kwargs)


def test_huge_windows_are_cut_or_refused(rgb_png):
    path, data = rgb_png
    with vandrel.open(path) as src:
        assert src.read(1, window=Window(2**62, 0, 2**62, 1)).shape == (1, 0)
        np.testing.assert_array_equal(src.read(window=Window(0, 0, 2**64, 2**64)), data)
        with pytest.raises((MemoryError, ValueError)):  # NumPy's refusal of an array that cannot exist
            src.read(1, window=Window(0, 0, 2**40, 2**40), boundless=True)


def test_busy_objects_refuse_calls_from_other_threads(tmp_path, image):
    """A writer closed or aborted, or a navigator moved, while another thread writes or loads
    through it without the GIL: the second call is refused, never run under the first."""
    data = image(1, 512, 2048)
    src = vandrel.open(write(tmp_path / "src.tif", data))
    refused = []

    def race(busy, disturb):
        started, stop = threading.Event(), threading.Event()

        def other():
            started.wait()
            while not stop.is_set():
                try:
                    disturb()
                except RuntimeError as e:
                    assert "in use by another thread" in str(e)
                    refused.append(1)
                except ValueError:
                    pass  # closed before its rows were in: refused, and nothing written

        t = threading.Thread(target=other)
        t.start()
        try:
            started.set()
            busy()
        except ValueError:
            pass  # the writer was closed or aborted between two calls: a clean refusal
        finally:
            stop.set()
            t.join()

    # Whether the two calls overlap is up to the scheduler: race at least 30 times, and on until
    # each kind of object has refused once (a loaded machine may take many more tries).
    deadline = time.monotonic() + 60
    seen = {"writer": False, "navigator": False}
    for i in range(100000):
        before = len(refused)
        w = vandrel._vandrel.Writer(tmp_path / f"out{i % 2}.tif", 2048, 512, 1, np.uint8)
        race(lambda: [w.write(data[:, y:y + 64]) for y in range(0, 512, 64)], w.abort if i % 2 else w.close)
        w.abort()
        seen["writer"] |= len(refused) > before
        before = len(refused)
        nav = vandrel.Navigator(src, 1024, 256)
        race(lambda: nav.load(), lambda: (nav.resize(300 + i % 30, 200), nav.pan_by(1, 1)))
        seen["navigator"] |= len(refused) > before
        if (i >= 30 and all(seen.values())) or time.monotonic() > deadline:
            break
    assert seen == {"writer": True, "navigator": True}


def test_secrets_in_a_url_are_never_shown(tmp_path):
    import subprocess
    import sys

    write(tmp_path / "a.tif", np.zeros((1, 8, 8), np.uint8))
    script = os.path.join(os.path.dirname(__file__), "..", "support", "http_test_server.py")
    server = subprocess.Popen([sys.executable, script, str(tmp_path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1"
        base = f"http://reader:s3cret@127.0.0.1:{port}/"
        src = vandrel.open(base + "a.tif?token=tok3n&part=1")
        shown = [src.name, repr(src), repr(src.profile)]
        np.testing.assert_array_equal(src.read(1), np.zeros((8, 8), np.uint8))
        with pytest.raises(vandrel.VandrelIOError) as e:
            vandrel.open(base + "missing.tif?token=tok3n")
        shown.append(str(e.value))
        shown.append(repr(vandrel.to_xarray(base + "a.tif?token=tok3n").attrs))
        assert src.name == f"http://127.0.0.1:{port}/a.tif?part=1"
        for text in shown:
            for secret in ("s3cret", "tok3n", "reader"):
                assert secret not in text, text
    finally:
        server.stdin.close()
        server.wait()


def test_object_store_urls_read_and_never_show_their_secrets(tmp_path, monkeypatch):
    import os
    import subprocess
    import sys

    (tmp_path / "bucket").mkdir()
    data = np.arange(64 * 48, dtype=np.uint16).reshape(1, 48, 64)
    write(tmp_path / "bucket" / "a.tif", data)
    script = os.path.join(os.path.dirname(__file__), "..", "support", "http_test_server.py")
    server = subprocess.Popen([sys.executable, script, str(tmp_path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        server.stdin.write("s3 AKIDPLANTED pl4nted/Secret eu-west-1 pl4ntedToken\n")
        server.stdin.flush()
        assert server.stdout.readline().strip() == "ok"
        monkeypatch.setenv("no_proxy", "127.0.0.1")
        monkeypatch.setenv("NO_PROXY", "127.0.0.1")
        monkeypatch.setenv("HOME", str(tmp_path))
        monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{port}")
        monkeypatch.setenv("AWS_REGION", "eu-west-1")
        monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDPLANTED")
        monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "pl4nted/Secret")
        monkeypatch.setenv("AWS_SESSION_TOKEN", "pl4ntedToken")
        src = vandrel.open("s3://bucket/a.tif")
        assert src.name == "s3://bucket/a.tif"
        np.testing.assert_array_equal(src.read(), data)
        shown = [src.name, repr(src), repr(vandrel.to_xarray("s3://bucket/a.tif").attrs)]
        monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "pl4nted/Wrong")
        with pytest.raises(vandrel.VandrelIOError) as e:
            vandrel.open("s3://bucket/a.tif")
        assert "s3://bucket/a.tif: access denied" in str(e.value)
        shown += [str(e.value), repr(e.value)]
        monkeypatch.delenv("AWS_SECRET_ACCESS_KEY")
        with pytest.raises(vandrel.VandrelIOError) as e:
            vandrel.open("s3://bucket/a.tif")
        assert "no credentials found" in str(e.value)
        shown += [str(e.value), repr(e.value)]
        for text in shown:
            for secret in ("pl4nted", "Signature=", "Credential="):
                assert secret not in text, text
    finally:
        server.stdin.close()
        server.wait()
