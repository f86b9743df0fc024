import os
import subprocess

import numpy as np
import pytest
from affine import Affine

import vandrel
from vandrel.windows import Window

TRANSFORM = Affine(10.0, 0.0, 500000.0, 0.0, -10.0, 5000000.0)


@pytest.fixture
def cog(tmp_path, image):
    data = image(3, 600, 700)
    path = tmp_path / "cog.tif"
    with vandrel.open(path, "w", driver="COG", width=700, height=600, count=3, dtype="uint8", crs="EPSG:32633",
                      transform=TRANSFORM, nodata=0, compress="deflate", blockxsize=128, blockysize=128) as dst:
        dst.write(data)
    return path, data


def vdtool():
    build = os.environ.get("VD_TEST_BUILD_DIR")
    tool = os.path.join(build, "tools", "vdtool", "vdtool") if build else None
    if not tool or not os.path.exists(tool):
        pytest.skip("vdtool is not built")
    return tool


def test_georeferencing_and_metadata_survive_a_round_trip(cog):
    path, data = cog
    with vandrel.open(path) as src:
        assert src.transform.almost_equals(TRANSFORM)
        assert src.crs.to_epsg() == 32633
        assert src.nodata == 0
        assert src.block_shapes[0] == (128, 128)
        assert src.levels == [(700, 600), (350, 300), (175, 150), (88, 75)]
        assert src.overviews(1) == [2, 4, 8]
        np.testing.assert_array_equal(src.read(), data)
    with vandrel.open(path, overview_level=1) as small:
        assert small.shape == (150, 175) and small.transform.almost_equals(TRANSFORM * Affine.scale(4))


@pytest.mark.parametrize("level, window", [(0, (100, 50, 300, 200)), (1, None), (2, (10, 20, 100, 90)), (3, None)])
def test_levels_and_windows_equal_what_the_cpp_tool_extracts(tmp_path, cog, level, window):
    path, _ = cog
    with vandrel.open(path) as src:
        arr = src.read(level=level, window=Window(*window) if window else None)
    raw = tmp_path / "out.raw"
    args = [vdtool(), "-q", "extract", str(path), str(raw), "--level", str(level)]
    if window:
        args += ["--window", ",".join(map(str, window))]
    subprocess.run(args, check=True)
    _, h, w = arr.shape
    expected = np.fromfile(raw, np.uint8).reshape(h, w, 3).transpose(2, 0, 1)
    np.testing.assert_array_equal(arr, expected)


def test_overviews_are_the_halved_image(cog):
    path, data = cog
    level1 = vandrel.open(path).read(level=1).astype(np.int32)
    d = data.astype(np.int32)
    # The 2x2 mean of the samples that are not nodata (0); nodata where all four are.
    blocks = [d[:, 0::2, 0::2], d[:, 1::2, 0::2], d[:, 0::2, 1::2], d[:, 1::2, 1::2]]
    total = sum(blocks)
    count = sum((b != 0).astype(np.int32) for b in blocks)
    box = np.where(count > 0, (2 * total + count) // np.maximum(2 * count, 1), 0)
    assert np.abs(level1 - box).max() <= 1


def test_dask_chunks_follow_the_tiles(cog):
    path, data = cog
    arr = vandrel.to_dask(path, chunks=300)
    # Chunks are rounded to whole tiles of the file.
    assert arr.chunks[1] == (256, 256, 88) and arr.chunks[2] == (256, 256, 188)
    np.testing.assert_array_equal(arr.compute(scheduler="threads"), data)


def old_style_jpeg(jpeg, width, height):
    # An old-style JPEG TIFF as scanners wrote them: one strip that is a whole JPEG stream, which the
    # interchange-format tags name too.
    import struct

    bits_at = 8 + 2 + 14 * 12 + 4
    data_at = bits_at + 6
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 6), (262, 3, 1, 6),
               (273, 4, 1, data_at), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, len(jpeg)), (284, 3, 1, 1),
               (512, 3, 1, 1), (513, 4, 1, data_at), (514, 4, 1, len(jpeg)), (530, 3, 2, 0x00010001)]
    head = b"II*\0" + struct.pack("<IH", 8, len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries)
    return head + struct.pack("<I3H", 0, 8, 8, 8) + jpeg


def test_old_style_jpeg_reads_as_rgb_with_a_warning(tmp_path, image):
    data = image(3, 24, 40)
    with vandrel.open(tmp_path / "a.jpg", "w", width=40, height=24, count=3, dtype="uint8") as dst:
        dst.write(data)
    (tmp_path / "old.tif").write_bytes(old_style_jpeg((tmp_path / "a.jpg").read_bytes(), 40, 24))
    with pytest.warns(UserWarning, match="old-style JPEG"):
        src = vandrel.open(tmp_path / "old.tif")
    with src, vandrel.open(tmp_path / "a.jpg") as jpeg:
        assert src.count == 3
        got, want = src.read().astype(int), jpeg.read().astype(int)
        assert np.abs(got - want).max() <= 4
