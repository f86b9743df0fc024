"""`vdtool tiles`: the same tiles the server answers, written as a folder tree."""
import io
import os
import subprocess

import numpy as np
from PIL import Image

from conftest import SAMPLE, VDTOOL


def test_map_tiles_tree_equals_what_the_server_answers(served, tmp_path):
    out = tmp_path / "xyz"
    subprocess.run([VDTOOL, "-q", "tiles", SAMPLE, str(out), "--zoom", "9-10"], check=True)
    written = sorted(p.relative_to(out).as_posix() for p in out.rglob("*.png"))
    assert written and all(p.split("/")[0] in ("9", "10") for p in written)
    for name in written[:: max(1, len(written) // 4)]:
        served_tile = Image.open(io.BytesIO(served.get("/valley/tiles/" + name)[2]))
        assert np.array_equal(np.asarray(Image.open(out / name)), np.asarray(served_tile)), name


def test_deepzoom_tree_has_every_level(served, tmp_path):
    out = tmp_path / "pyramid"
    subprocess.run([VDTOOL, "-q", "tiles", SAMPLE, str(out), "--dzi", "--format", "png"], check=True)
    assert (tmp_path / "pyramid.dzi").read_bytes() == served.get("/valley/pyramid.dzi")[2]
    levels = sorted(int(p.name) for p in (tmp_path / "pyramid_files").iterdir())
    assert levels == list(range(14))
    assert len(os.listdir(tmp_path / "pyramid_files" / "13")) == 24 * 16
    tile = np.asarray(Image.open(tmp_path / "pyramid_files" / "12" / "3_2.png"))
    assert np.array_equal(tile, np.asarray(Image.open(io.BytesIO(served.get("/valley/pyramid_files/12/3_2.png")[2]))))


def test_refusals(tmp_path):
    plain = tmp_path / "plain.pgm"
    plain.write_bytes(b"P5\n2 2\n255\n\x00\x01\x02\x03")
    r = subprocess.run([VDTOOL, "tiles", str(plain), str(tmp_path / "x"), "--xyz"], capture_output=True, text=True)
    assert r.returncode == 1 and "not georeferenced" in r.stderr
    r = subprocess.run([VDTOOL, "tiles", SAMPLE, str(tmp_path / "y"), "--zoom", "5"], capture_output=True, text=True)
    assert r.returncode == 2 and "--zoom" in r.stderr
