"""The same reads through vandrel and rasterio on files made by the library's writers."""

import math
import warnings
from pathlib import Path

import numpy as np
import pytest
from affine import Affine

import vandrel
from vandrel.windows import Window

rasterio = pytest.importorskip("rasterio")
pyproj = pytest.importorskip("pyproj")

NORTH_UP = Affine(30.0, 0.0, 440000.0, 0.0, -30.0, 3750000.0)


def terrain(height, width, dtype):
    y, x = np.mgrid[0:height, 0:width]
    return (np.sin(x / 9.0) * 900 + np.cos(y / 7.0) * 600 + x * 2).astype(dtype)


def make_rgb(path):
    data = np.stack([(np.arange(230 * 190).reshape(190, 230) * k) % 251 for k in (1, 3, 7)]).astype(np.uint8)
    with vandrel.open(path, "w", width=230, height=190, count=3, dtype="uint8", crs="EPSG:32611",
                      transform=NORTH_UP, tiled=True, blockxsize=64, blockysize=64, compress="deflate",
                      overviews=True) as dst:
        dst.write(data)
        dst.update_tags(SOURCE="test", TIFFTAG_SOFTWARE="vandrel tests")
        dst.set_band_description(2, "green band")


def make_gray_png(path):
    with vandrel.open(path, "w", width=97, height=55, count=1, dtype="uint8") as dst:
        dst.write(terrain(55, 97, np.uint8), 1)


def make_palette(path):
    with vandrel.open(path, "w", width=64, height=48, count=1, dtype="uint8", crs="EPSG:4326",
                      transform=Affine(0.01, 0, 10, 0, -0.01, 50)) as dst:
        dst.write((np.arange(64 * 48).reshape(48, 64) % 4).astype(np.uint8), 1)
        dst.write_colormap(1, {0: (0, 0, 0), 1: (255, 0, 0), 2: (0, 255, 0, 128), 3: (10, 20, 30)})


def make_dem(path):
    dtype, nodata = "int16", -9999
    data = terrain(120, 150, dtype)
    data[40:60, 30:90] = nodata
    with vandrel.open(path, "w", width=150, height=120, count=1, dtype=dtype, nodata=nodata, crs="EPSG:32633",
                      transform=NORTH_UP, compress="lzw", tiled=True, blockxsize=32, blockysize=32) as dst:
        dst.write(data, 1)


def make_nan(path):
    data = terrain(70, 80, np.float32) / 10
    data[::5, ::3] = np.nan
    with vandrel.open(path, "w", width=80, height=70, count=2, dtype="float32", nodata=float("nan"),
                      crs="EPSG:3857", transform=NORTH_UP) as dst:
        dst.write(np.stack([data, data * 2]))


def make_alpha(path):
    rgba = np.zeros((4, 40, 50), np.uint8)
    rgba[:3] = 200
    rgba[3, 10:30, 5:45] = 255
    rgba[3, 0:5, 0:5] = 90
    with vandrel.open(path, "w", width=50, height=40, count=4, dtype="uint8") as dst:
        dst.write(rgba)
        if str(path).endswith(".tif"):
            dst.update_tags(1, NAME="red")


def make_masked(path):
    """An internal mask as GDAL writes one (the peer writes this fixture): 1-bit, after the image."""
    data = np.full((2, 100, 120), 200, np.uint8)
    data[:, 30:70, 40:90] = 0  # under the mask: must never darken what is around it
    mask = np.full((100, 120), 255, np.uint8)
    mask[30:70, 40:90] = 0
    with rasterio.Env(GDAL_TIFF_INTERNAL_MASK=True):
        with rasterio.open(path, "w", driver="GTiff", width=120, height=100, count=2, dtype="uint8",
                           crs="EPSG:32633", transform=NORTH_UP, tiled=True, blockxsize=32,
                           blockysize=32) as dst:
            dst.write(data)
            dst.write_mask(mask)


ALBERS = "+proj=aea +lat_0=23 +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=us-ft +no_defs"


def make_albers(path):
    with vandrel.open(path, "w", width=40, height=30, count=1, dtype="float32", crs=ALBERS,
                      transform=Affine(100.0, 0, -2000000, 0, -100.0, 3000000)) as dst:
        dst.write(terrain(30, 40, np.float32), 1)


def make_rotated(path):
    t = Affine.translation(1000, 2000) * Affine.rotation(20) * Affine.scale(2, -2)
    with vandrel.open(path, "w", width=60, height=40, count=1, dtype="uint16", crs="EPSG:32633",
                      transform=t) as dst:
        dst.write(terrain(40, 60, np.uint16), 1)


FIXTURES = {
    "rgb.tif": make_rgb,
    "gray.png": make_gray_png,
    "palette.tif": make_palette,
    "dem.tif": make_dem,
    "nan.tif": make_nan,
    "alpha.png": make_alpha,
    "alpha.tif": make_alpha,
    "rotated.tif": make_rotated,
    "albers.tif": make_albers,
    "masked.tif": make_masked,
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fixtures")
    out = {}
    for name, make in FIXTURES.items():
        make(folder / name)
        out[name] = str(folder / name)
    return out


@pytest.fixture(params=sorted(FIXTURES))
def pair(request, files):
    path = files[request.param]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with vandrel.open(path) as ours, rasterio.open(path) as theirs:
            yield ours, theirs


def same_array(a, b):
    assert a.shape == b.shape and a.dtype == b.dtype
    np.testing.assert_array_equal(a, b)
    if np.ma.isMaskedArray(a) or np.ma.isMaskedArray(b):
        np.testing.assert_array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b))


def theirs_of(kwargs):
    """The same arguments with rasterio's own windows."""
    w = kwargs.get("window")
    if isinstance(w, Window):
        kwargs = dict(kwargs, window=rasterio.windows.Window(*w.flatten()))
    return kwargs


def same_number(a, b):
    if a is None or b is None:
        assert a is None and b is None
    elif math.isnan(a) or math.isnan(b):
        assert math.isnan(a) and math.isnan(b)
    else:
        assert a == b


def test_description(pair):
    ours, theirs = pair
    for key in ("driver", "dtype", "width", "height", "count"):
        assert ours.profile[key] == theirs.profile[key], key
    for key in ("blockxsize", "blockysize", "tiled", "compress", "interleave"):
        assert ours.profile.get(key) == theirs.profile.get(key), key
    same_number(ours.nodata, theirs.nodata)
    assert ours.transform.almost_equals(theirs.transform)
    assert (ours.crs is None) == (theirs.crs is None)
    if ours.crs is not None:
        assert ours.crs.equals(pyproj.CRS.from_wkt(theirs.crs.to_wkt()))
    if ours.name.endswith("albers.tif"):
        assert ours.crs.equals(pyproj.CRS(ALBERS), ignore_axis_order=True)
    assert ours.bounds == pytest.approx(theirs.bounds)
    assert ours.res == pytest.approx(theirs.res)
    assert (ours.shape, ours.indexes, ours.dtypes) == (theirs.shape, theirs.indexes, theirs.dtypes)
    assert ours.overviews(1) == theirs.overviews(1)
    assert ours.descriptions == theirs.descriptions
    assert ours.tags() == theirs.tags() and ours.tags(1) == theirs.tags(1)
    assert [int(c) for c in ours.colorinterp] == [int(c) for c in theirs.colorinterp]
    assert ours.block_shapes == theirs.block_shapes
    assert list(ours.block_windows(1)) == [(ij, Window(*w.flatten())) for ij, w in theirs.block_windows(1)]
    assert ours.xy(3, 7) == pytest.approx(theirs.xy(3, 7))
    x, y = theirs.xy(5, 9)
    assert ours.index(x, y) == theirs.index(x, y)
    np.testing.assert_allclose(ours.xy([1, 2], [3, 4], offset="lr"), theirs.xy([1, 2], [3, 4], offset="lr"))
    (i, j), _ = list(theirs.block_windows(1))[-1]
    assert ours.block_window(1, i, j) == Window(*theirs.block_window(1, i, j).flatten())
    for name in ("compression", "interleaving"):
        assert getattr(getattr(ours, name), "value", None) == getattr(getattr(theirs, name), "value", None), name
    if ours.crs is not None:
        assert ours.lnglat() == pytest.approx(theirs.lnglat())


def test_colormaps(pair):
    ours, theirs = pair
    try:
        expected = theirs.colormap(1)
    except ValueError:
        with pytest.raises(ValueError):
            ours.colormap(1)
        return
    assert ours.colormap(1) == expected


READS = [
    dict(),
    dict(indexes=1),
    dict(indexes=[1]),
    dict(window=Window(3, 5, 17, 9)),
    dict(indexes=1, window=((2, 30), (4, 21))),
    dict(window=Window(30, 20, 500, 500)),  # cut to the image
    dict(indexes=1, window=Window(-45, 3, 30, 30)),  # no column inside
    dict(indexes=1, window=Window(-5, -3, 20, 12), boundless=True),
    dict(indexes=1, window=Window(-5, -3, 20, 12), boundless=True, fill_value=3),
    dict(masked=True),
    dict(indexes=1, masked=True, window=Window(25, 35, 30, 30)),
    dict(indexes=1, window=Window(-5, -3, 20, 12), boundless=True, masked=True),
    dict(out_shape=(20, 25)),
    dict(indexes=1, out_shape=(95, 115)),
    dict(indexes=1, out_shape=(7, 300)),
    dict(indexes=1, window=Window(10.5, 2.25, 12.4, 9.6)),
]


@pytest.mark.parametrize("kwargs", READS, ids=[str(i) for i in range(len(READS))])
def test_reads(pair, kwargs):
    ours, theirs = pair
    if kwargs.get("boundless") and theirs.transform.b:
        pytest.skip("rasterio warps boundless windows of rotated grids")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        same_array(ours.read(**kwargs), theirs.read(**theirs_of(kwargs)))


@pytest.mark.parametrize("kwargs", [dict(), dict(window=Window(3, 5, 17, 9)), dict(out_shape=(20, 25))])
def test_masks(pair, kwargs):
    ours, theirs = pair
    same_array(ours.read_masks(**kwargs), theirs.read_masks(**theirs_of(kwargs)))
    same_array(ours.dataset_mask(**kwargs), theirs.dataset_mask(**theirs_of(kwargs)))


def test_stored_levels(files):
    path = files["rgb.tif"]
    with rasterio.open(path, overview_level=0) as theirs, vandrel.open(path, overview_level=0) as ours:
        same_array(ours.read(), theirs.read())
        assert ours.transform.almost_equals(theirs.transform)
        assert ours.shape == theirs.shape
    with rasterio.open(path, overview_level=1) as theirs, vandrel.open(path) as ours:
        same_array(ours.read(level=2), theirs.read())
        same_array(ours.read(1, overview_level=1, window=Window(4, 5, 20, 10)),
                   theirs.read(1, window=rasterio.windows.Window(4, 5, 20, 10)))


def run_script(import_line, *args):
    """rasterio_script.py run with its import line as given."""
    text = (Path(__file__).parent / "rasterio_script.py").read_text()
    assert "\nimport rasterio\n" in text
    code = compile(text.replace("\nimport rasterio\n", f"\n{import_line}\n"), "rasterio_script.py", "exec")
    namespace = {"__name__": "rasterio_script"}
    exec(code, namespace)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return namespace["main"](*(str(a) for a in args))


def test_a_rasterio_script_runs_unchanged(files, tmp_path):
    """The script reads windows, bands, masks, overviews and points and writes a GeoTIFF with
    overviews; with `import vandrel as rasterio` it gets what it gets from rasterio, and each
    library reads the file the other wrote the same."""
    inputs = files["rgb.tif"], files["dem.tif"]
    ours = run_script("import vandrel as rasterio", *inputs, tmp_path / "ours.tif")
    theirs = run_script("import rasterio", *inputs, tmp_path / "theirs.tif")
    assert ours.keys() == theirs.keys()
    for key, value in theirs.items():
        if key == "back_overview":
            # Averages that round onto nodata move one step off it; GDAL's checks the unrounded
            # mean, so its means of -0.5 become nodata -1.
            assert ours[key].shape == value.shape and np.abs(ours[key].astype(int) - value).max() <= 1
        elif isinstance(value, np.ndarray):
            same_array(ours[key], value)
        elif isinstance(value, float):
            assert ours[key] == pytest.approx(value), key
        else:
            assert ours[key] == value, key
    with rasterio.open(tmp_path / "ours.tif") as a, rasterio.open(tmp_path / "theirs.tif") as b:
        same_array(a.read(masked=True), b.read(masked=True))
        assert a.overviews(1) == b.overviews(1)


@pytest.mark.parametrize("method", ["average", "bilinear"])
def test_other_resampling_methods_come_close(files, method):
    """Other methods go through the library's own kernels: within rounding of GDAL's for these two
    (kernels with negative lobes differ by design: the library clamps to the values read)."""
    path = files["rgb.tif"]
    with vandrel.open(path) as ours, rasterio.open(path) as theirs:
        for kwargs in (dict(out_shape=(3, 40, 50)), dict(out_shape=(3, 300, 310), window=Window(10, 20, 150, 140))):
            a = ours.read(resampling=vandrel.Resampling[method], **kwargs).astype(int)
            b = theirs.read(resampling=rasterio.enums.Resampling[method], **theirs_of(kwargs)).astype(int)
            assert a.shape == b.shape and np.abs(a - b).max() <= 2
    with vandrel.open(path) as ours, pytest.raises(ValueError):
        ours.read(out_shape=(3, 40, 50), resampling=vandrel.Resampling.sum)


@pytest.mark.parametrize("method", ["average", "bilinear", "cubic", "lanczos"])
def test_resampling_leaves_the_internal_mask_out(files, method):
    """Pixels under the file's mask hold 0: no kernel reads them, so every valid output stays 200
    and outputs with nothing valid under them are masked."""
    with vandrel.open(files["masked.tif"]) as src:
        assert src.mask_flag_enums == ([vandrel.enums.MaskFlags.per_dataset],) * 2
        for shape in ((2, 37, 45), (2, 230, 250)):
            arr = src.read(out_shape=shape, resampling=vandrel.Resampling[method], masked=True)
            assert arr.shape == shape
            assert arr.mask.any() and not arr.mask.all()
            assert (arr.compressed() == 200).all()


@pytest.mark.parametrize("name, args", [
    ("from_origin", (440000.0, 3750000.0, 30.0, 15.0)),
    ("from_bounds", (10.0, 40.0, 12.0, 41.0, 200, 100)),
    ("array_bounds", (100, 200, NORTH_UP)),
    ("xy", (NORTH_UP, 3, 4)),
    ("xy", (NORTH_UP, [0, 3], [1, 4], None, "ul")),
    ("rowcol", (NORTH_UP, 440100.0, 3749900.0)),
    ("rowcol", (NORTH_UP, [440100.0, 440000.0], [3749900.0, 3749990.0])),
    ("rowcol", (NORTH_UP, 440044.9, 3749955.1, None, round)),
])
def test_transform_helpers(name, args):
    ours = getattr(vandrel.transform, name)(*args)
    theirs = getattr(rasterio.transform, name)(*args)
    if isinstance(theirs, Affine):
        assert ours.almost_equals(theirs)
    else:
        np.testing.assert_allclose(np.asarray(ours, float), np.asarray(theirs, float))
        assert isinstance(ours[0], list) == isinstance(theirs[0], list)


def test_warps_leave_the_internal_mask_out(files, tmp_path):
    path = files["masked.tif"]
    with vandrel.vrt.WarpedVRT(path, crs="EPSG:3857", resampling=vandrel.Resampling.cubic) as vrt:
        values = np.unique(vrt.read())
    vandrel.warp(path, tmp_path / "w.tif", 3857, resampling="bilinear")
    with rasterio.open(tmp_path / "w.tif") as d:
        written = np.unique(d.read())
    for v in (values, written):
        assert set(v.tolist()) == {0, 200}
