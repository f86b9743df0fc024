import threading
import time

import numpy as np
import pytest

import vandrel


def test_source_describes_the_image(rgb_png):
    path, data = rgb_png
    src = vandrel.open(path)
    assert (src.width, src.height, src.count) == (83, 61, 3)
    assert src.levels[0] == (83, 61)
    assert src.dtype == np.uint8
    assert src.path == str(path)
    assert isinstance(src.metadata, dict)


@pytest.mark.parametrize("window", [None, (0, 0, 83, 61), (5, 7, 20, 11), (82, 60, 1, 1)])
def test_windows_equal_the_written_pixels(rgb_png, window):
    path, data = rgb_png
    arr = vandrel.open(path).read(window=window)
    x, y, w, h = window or (0, 0, 83, 61)
    assert arr.shape == (3, h, w)
    np.testing.assert_array_equal(arr, data[:, y:y + h, x:x + w])


def test_bands_and_out(rgb_png):
    path, data = rgb_png
    src = vandrel.open(path)
    np.testing.assert_array_equal(src.read(bands=[3, 1]), data[[2, 0]])
    np.testing.assert_array_equal(src.read(bands=2), data[[1]])
    # An array laid out pixel by pixel is filled in place; any other layout through a copy.
    direct = np.zeros((61, 83, 3), np.uint8).transpose(2, 0, 1)
    assert src.read(out=direct) is direct
    np.testing.assert_array_equal(direct, data)
    planar = np.zeros((3, 61, 83), np.uint8)
    src.read(out=planar)
    np.testing.assert_array_equal(planar, data)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(window=(80, 0, 10, 10)), ValueError),
        (dict(window=(0, 0, 0, 5)), ValueError),
        (dict(window=(1, 2, 3)), ValueError),
        (dict(level=5), ValueError),
        (dict(bands=[4]), ValueError),
        (dict(out=np.zeros((3, 2, 2), np.uint8)), ValueError),
        (dict(out=np.zeros((3, 61, 83), np.uint16)), ValueError),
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
def test_bad_arguments_are_value_errors(rgb_png, kwargs, error):
    with pytest.raises(error):
        vandrel.open(rgb_png[0]).read(**kwargs)


def test_missing_and_damaged_files(tmp_path):
    with pytest.raises(vandrel.VandrelIOError) as e:
        vandrel.open(tmp_path / "missing.png")
    assert isinstance(e.value, OSError) and "missing.png" in str(e.value)
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    with pytest.raises((vandrel.VandrelIOError, vandrel.VandrelError)) as e:
        vandrel.open(bad).read()
    assert str(e.value)


def test_progress_is_called_and_can_stop_a_read(tmp_path):
    data = np.zeros((1, 2000, 300), np.uint8)
    path = tmp_path / "tall.png"
    vandrel.write(path, data)
    seen = []
    vandrel.open(path).read(progress=seen.append)
    assert seen and 0.0 < seen[-1] <= 1.0

    class Stop(Exception):
        pass

    def stop(fraction):
        raise Stop()

    with pytest.raises(Stop):
        vandrel.open(path).read(progress=stop)


def test_the_gil_is_released_while_decoding(tmp_path):
    data = np.random.default_rng(1).integers(0, 255, (3, 3000, 3000), dtype=np.uint8)
    path = tmp_path / "big.png"
    vandrel.write(path, data, level=1)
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


def test_ctrl_c_interrupts_a_read(tmp_path):
    import os
    import signal

    path = tmp_path / "tall.png"
    vandrel.write(path, np.zeros((1, 2000, 300), np.uint8))

    def press_ctrl_c(fraction):
        os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        vandrel.open(path).read(progress=press_ctrl_c)


def test_busy_objects_refuse_calls_from_other_threads(tmp_path, image):
    """A writer closed or aborted, or a navigator moved, while another thread writes or loads
    through it without the GIL: the second call is refused, never run under the first."""
    data = image(1, 512, 2048)
    src_path = tmp_path / "src.tif"
    vandrel.write(src_path, data)
    src = vandrel.open(src_path)
    refused = []

    def race(busy, disturb):
        stop = threading.Event()

        def other():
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
            busy()
        except ValueError:
            pass  # the writer was closed or aborted between two calls: a clean refusal
        finally:
            stop.set()
            t.join()

    for i in range(30):
        w = vandrel.Writer(tmp_path / f"out{i}.tif", 2048, 512, 1, np.uint8)
        race(lambda: [w.write(data[:, y:y + 64]) for y in range(0, 512, 64)], w.abort if i % 2 else w.close)
        w.abort()
        nav = vandrel.Navigator(src, 1024, 256)
        race(lambda: nav.load(), lambda: (nav.resize(300 + i, 200), nav.pan_by(1, 1)))
    assert refused


def test_secrets_in_a_url_are_never_shown(tmp_path):
    import os
    import subprocess
    import sys

    (tmp_path / "a.tif").write_bytes(b"")
    vandrel.write(tmp_path / "a.tif", np.zeros((1, 8, 8), np.uint8))
    script = os.path.join(os.path.dirname(__file__), "..", "support", "http_test_server.py")
    server = subprocess.Popen([sys.executable, script, str(tmp_path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1"
        base = f"http://reader:s3cret@127.0.0.1:{port}/"
        src = vandrel.open(base + "a.tif?token=tok3n&part=1")
        shown = [src.path, repr(src)]
        with pytest.raises(vandrel.VandrelIOError) as e:
            vandrel.open(base + "missing.tif?token=tok3n")
        shown.append(str(e.value))
        shown.append(str(vandrel.to_xarray(base + "a.tif?token=tok3n").name))
        assert src.path == f"http://127.0.0.1:{port}/a.tif?part=1"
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
    vandrel.write(tmp_path / "bucket" / "a.tif", data)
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
        assert src.path == "s3://bucket/a.tif"
        np.testing.assert_array_equal(src.read(), data)
        shown = [src.path, repr(src), str(vandrel.to_xarray("s3://bucket/a.tif").name)]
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
