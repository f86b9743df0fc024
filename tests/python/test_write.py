import numpy as np
import pytest

import vandrel


@pytest.mark.parametrize("suffix", ["png", "raw"])
def test_round_trip(tmp_path, image, suffix):
    data = image(3, 40, 50)
    path = tmp_path / f"out.{suffix}"
    vandrel.write(path, data)
    if suffix == "raw":
        np.testing.assert_array_equal(np.fromfile(path, np.uint8).reshape(40, 50, 3).transpose(2, 0, 1), data)
    else:
        np.testing.assert_array_equal(vandrel.open(path).read(), data)


def test_streaming_writer_in_blocks(tmp_path, image):
    data = image(1, 100, 64, np.uint16)
    path = tmp_path / "gray16.png"
    with vandrel.Writer(path, 64, 100, 1, np.uint16) as w:
        for y in range(0, 100, 7):
            w.write(data[:, y:y + 7])
    out = vandrel.open(path)
    assert out.dtype == np.uint16
    np.testing.assert_array_equal(out.read(), data)


def test_failed_writes_leave_no_file(tmp_path, image):
    path = tmp_path / "partial.png"
    with pytest.raises(RuntimeError):
        with vandrel.Writer(path, 10, 10, 3, np.uint8) as w:
            w.write(image(3, 5, 10))
            raise RuntimeError("stop")
    assert not path.exists()
    w = vandrel.Writer(path, 10, 10, 3, np.uint8)
    w.write(image(3, 5, 10))
    with pytest.raises(ValueError):
        w.close()
    assert not path.exists()
    with pytest.raises(ValueError):
        vandrel.write(tmp_path / "x.unknown", image(1, 2, 2))
    with pytest.raises(ValueError):
        vandrel.Writer(path, 10, 10, 3, np.int8)
