"""JPEG 2000 files made by GDAL's JP2OpenJPEG driver and by OpenJPEG's own encoder read as GDAL
reads them: size, levels, georeferencing and pixels."""

import shutil
import subprocess

import numpy as np
import pytest
from affine import Affine

import vandrel

rasterio = pytest.importorskip("rasterio")
if "JP2OpenJPEG" not in rasterio.drivers.raster_driver_extensions().values():
    pytest.skip("GDAL without its JPEG 2000 driver", allow_module_level=True)

pytestmark = pytest.mark.filterwarnings("ignore::rasterio.errors.NotGeoreferencedWarning")

UTM = Affine(10.0, 0.0, 500000.0, 0.0, -10.0, 5000000.0)
LONLAT = Affine(0.001, 0.0, 12.5, 0.0, -0.001, 46.25)


def pattern(bands, height, width, dtype):
    y, x = np.mgrid[0:height, 0:width]
    top = np.iinfo(dtype).max if np.issubdtype(dtype, np.integer) else 1
    planes = [((x * (5 + b) + y * 3 + (x * y) % 17 * 9) % (min(top, 4093) + 1)) for b in range(bands)]
    data = np.stack(planes).astype(np.int64)
    if np.issubdtype(dtype, np.signedinteger):
        data -= min(top, 4093) // 2
    return data.astype(dtype)


def gdal_write(path, data, **options):
    count, height, width = data.shape
    with rasterio.open(path, "w", driver="JP2OpenJPEG", width=width, height=height, count=count, dtype=data.dtype,
                       **options) as dst:
        dst.write(data)
    return path


def assert_reads_like_gdal(path, exact=None, levels=True):
    """Size, bands, georeferencing, stored levels and every level's pixels as GDAL gives them."""
    with rasterio.open(path) as peer, vandrel.open(path) as src:
        assert (src.width, src.height, src.count, src.dtypes) == (peer.width, peer.height, peer.count, peer.dtypes)
        assert src.driver == "JP2OpenJPEG"
        assert src.overviews(1)[:len(peer.overviews(1))] == peer.overviews(1)
        assert src.transform.almost_equals(peer.transform, precision=1e-9)
        assert (src.crs is None) == (peer.crs is None)
        if peer.crs is not None:
            assert src.crs.to_epsg() == peer.crs.to_epsg()
        full = src.read()
        np.testing.assert_array_equal(full, peer.read())
        if exact is not None:
            np.testing.assert_array_equal(full, exact)
        window = ((peer.height // 3, peer.height // 3 + 37), (peer.width // 4, peer.width // 4 + 53))
        np.testing.assert_array_equal(src.read(window=window), peer.read(window=window))
        reduced = len(peer.overviews(1)) if levels else 0
    for n in range(reduced):
        with rasterio.open(path, overview_level=n) as peer, vandrel.open(path, overview_level=n) as src:
            assert (src.width, src.height) == (peer.width, peer.height)
            np.testing.assert_array_equal(src.read(), peer.read())


@pytest.mark.parametrize(
    "bands, dtype, options",
    [
        (3, "uint8", dict(crs="EPSG:32633", transform=UTM, blockxsize=128, blockysize=128)),
        (1, "uint16", dict(nbits=12)),
        (2, "int16", dict(crs="EPSG:4326", transform=LONLAT, GeoJP2="NO")),  # the GML grid alone
        (4, "uint8", dict(crs="EPSG:4326", transform=LONLAT, GMLJP2="NO", resolutions=3)),  # GeoJP2 alone
    ],
)
def test_lossless_files_of_gdal(tmp_path, bands, dtype, options):
    data = pattern(bands, 301, 419, dtype)
    if options.get("nbits"):
        data &= (1 << options["nbits"]) - 1
    path = gdal_write(tmp_path / "g.jp2", data, REVERSIBLE="YES", QUALITY="100", **options)
    assert_reads_like_gdal(path, exact=data)


def test_lossy_codestreams_of_gdal_decode_as_gdal_decodes_them(tmp_path):
    data = pattern(3, 260, 333, "uint8")
    path = gdal_write(tmp_path / "g.j2k", data, QUALITY="20", codec="J2K", blockxsize=96, blockysize=96)
    assert_reads_like_gdal(path)


opj_compress = shutil.which("opj_compress")


@pytest.mark.skipif(opj_compress is None, reason="opj_compress (libopenjp2-tools) is not installed")
@pytest.mark.parametrize(
    "suffix, arguments, lossless",
    [
        ("jp2", ["-n", "4", "-t", "64,64"], True),
        # Tiles in several tile-parts (one per resolution), with a marker of their lengths.
        ("j2k", ["-n", "4", "-t", "48,80", "-TP", "R", "-p", "RLCP", "-TLM"], True),
        ("j2k", ["-r", "30", "-p", "RPCL", "-n", "5"], False),
        # An origin off the grid's corner, whose reduced levels GDAL cannot read.
        ("jp2", ["-I", "-q", "35", "-d", "3,5"], False),
    ],
)
def test_files_of_opj_compress(tmp_path, suffix, arguments, lossless):
    data = pattern(3, 203, 171, "uint8")
    source = tmp_path / "in.ppm"
    with open(source, "wb") as f:
        f.write(b"P6\n171 203\n255\n")
        f.write(np.ascontiguousarray(data.transpose(1, 2, 0)).tobytes())
    path = tmp_path / f"o.{suffix}"
    subprocess.run([opj_compress, "-i", str(source), "-o", str(path), *arguments], check=True, capture_output=True)
    assert_reads_like_gdal(path, exact=data if lossless else None, levels="-d" not in arguments)
