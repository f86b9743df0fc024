"""Every endpoint of `vdtool serve` over loopback: pixels against the tool's own extracts, the
tile grids' geometry against PROJ (pyproj), status codes and caching."""
import io
import json
import math
import subprocess

import numpy as np
import pytest
from PIL import Image
from pyproj import Transformer

from conftest import SAMPLE, VDTOOL, start, stop


def image_of(body):
    return np.asarray(Image.open(io.BytesIO(body)))


def extract(tmp_path, window, level=0):
    out = str(tmp_path / "window.png")
    subprocess.run([VDTOOL, "-q", "extract", SAMPLE, out, "--level", str(level),
                    "--window", ",".join(map(str, window))], check=True)
    return np.asarray(Image.open(out))


def test_pages_info_and_names(served):
    status, headers, body = served.get("/")
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    assert b'href="/valley/"' in body and b'href="/plain/"' in body
    status, _, body = served.get("/valley/")
    assert status == 200 and b"leaflet.js" in body and b'"georeferenced":true' in body
    status, _, body = served.get("/plain/")
    assert b'"georeferenced":false' in body
    info = json.loads(served.get("/valley/info.json")[2])
    assert (info["width"], info["height"]) == (6000, 4000)
    status, headers, _ = served.get("/static/leaflet/leaflet.js")
    assert status == 200 and "javascript" in headers["Content-Type"]


@pytest.mark.parametrize("path, status", [
    ("/nothing/", 404),
    ("/valley", 301),
    ("/valley/tiles/3/9/0.png", 404),          # x past the zoom's last column
    ("/valley/tiles/a/0/0.png", 400),
    ("/valley/tiles/12/2222/1473.gif", 400),
    ("/valley/tiles/12/2222/1473.png?bands=4", 400),
    ("/valley/tiles/12/2222/1473.png?rescale=5,1", 400),
    ("/valley/tiles/12/2222/1473.png?resampling=sideways", 400),
    ("/valley/pyramid_files/14/0_0.jpg", 404),  # past the last level
    ("/valley/pyramid_files/13/99_0.jpg", 404),
    ("/valley/point/1,2,3", 400),
    ("/valley/point/0,0", 404),                 # map coordinates far outside the image
    ("/valley/point/15,45?crs=nonsense", 400),
    ("/plain/tiles/0/0/0.png", 404),            # not georeferenced
    ("/plain/point/10,10?crs=EPSG:4326", 400),
    ("/static/leaflet/../../../etc/passwd", 404),
    ("/valley/preview.png?size=0x10", 400),
])
def test_status_codes(served, path, status):
    got, _, body = served.get(path)
    assert got == status, body
    if status in (400, 404):
        assert body.count(b"\n") == 1  # one line saying why


def test_only_get_and_head(served):
    status, headers, _ = served.get("/valley/info.json", method="POST")
    assert status == 405 and "GET" in headers["Allow"]
    status, headers, body = served.get("/valley/pyramid.dzi", method="HEAD")
    assert status == 200 and body == b"" and int(headers["Content-Length"]) > 0


def test_etags_answer_304(served):
    status, headers, body = served.get("/valley/pyramid_files/10/1_1.jpg")
    assert status == 200 and headers["Cache-Control"].startswith("public")
    assert int(headers["Content-Length"]) == len(body)
    status, _, body = served.get("/valley/pyramid_files/10/1_1.jpg", {"If-None-Match": headers["ETag"]})
    assert status == 304 and body == b""
    other = served.get("/valley/pyramid_files/10/1_1.jpg?bands=1")[1]["ETag"]
    assert other != headers["ETag"]


def test_deepzoom_tiles_are_the_levels_windows(served, tmp_path):
    dzi = served.get("/valley/pyramid.dzi")[2]
    assert b'TileSize="254"' in dzi and b'Overlap="1"' in dzi and b'Width="6000" Height="4000"' in dzi
    top = math.ceil(math.log2(6000))  # 13: full resolution
    for level, column, row in [(top, 0, 0), (top, 3, 2), (top, 23, 15), (top - 1, 2, 1), (top - 2, 5, 3)]:
        k = top - level
        lw, lh = math.ceil(6000 / 2 ** k), math.ceil(4000 / 2 ** k)
        x = column * 254 - (1 if column else 0)
        y = row * 254 - (1 if row else 0)
        w = min(lw, (column + 1) * 254 + 1) - x
        h = min(lh, (row + 1) * 254 + 1) - y
        status, _, body = served.get("/valley/pyramid_files/%d/%d_%d.png" % (level, column, row))
        assert status == 200
        tile = image_of(body)
        assert tile.shape == (h, w, 3)
        assert np.array_equal(tile, extract(tmp_path, (x, y, w, h), level=k)), (level, column, row)
    # Below the file's levels the pyramid goes on to one pixel.
    assert image_of(served.get("/valley/pyramid_files/0/0_0.png")[2]).shape[:2] == (1, 1)


def tile_at(lon, lat, z):
    n = 2 ** z
    return (int((lon + 180) / 360 * n),
            int((1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n))


def test_map_tiles_sample_the_image_where_proj_places_them(served):
    tj = json.loads(served.get("/valley/tilejson.json")[2])
    z = 14  # the image's full resolution
    tx, ty = tile_at(tj["center"][0], tj["center"][1], z)
    status, headers, body = served.get("/valley/tiles/%d/%d/%d.png?resampling=nearest" % (z, tx, ty))
    assert status == 200 and headers["Content-Type"] == "image/png"
    tile = image_of(body)
    assert tile.shape == (256, 256, 4) and (tile[..., 3] == 255).all()
    to_utm = Transformer.from_crs("EPSG:3857", "EPSG:32633", always_xy=True)
    half = 20037508.342789244
    side = 2 * half / 2 ** z
    wrong = 0
    for i, j in np.random.default_rng(7).integers(0, 256, size=(60, 2)):
        mx = -half + tx * side + (i + 0.5) * side / 256
        my = half - ty * side - (j + 0.5) * side / 256
        ex, ny = to_utm.transform(mx, my)
        point = json.loads(served.get("/valley/point/%r,%r?crs=EPSG:32633" % (ex, ny))[2])
        wrong += list(tile[j, i, :3]) != point["values"]
    # Pixels a hair from a boundary may fall either side of it.
    assert wrong <= 2


def test_map_tiles_are_transparent_outside_and_tilejson_fits(served):
    tj = json.loads(served.get("/valley/tilejson.json")[2])
    assert tj["tilejson"] == "3.0.0" and tj["tiles"][0].endswith("/valley/tiles/{z}/{x}/{y}.png")
    west, south, east, north = tj["bounds"]
    # 10 m pixels: Web Mercator's zoom 14 (about 6.8 m at 45 degrees north) is the finest worth it.
    assert tj["maxzoom"] == 14 and tj["minzoom"] == tj["maxzoom"] - 5
    assert -180 < west < east < 180 and -90 < south < north < 90
    # A tile on the western edge: transparent west of it, opaque east of it.
    z = 12
    tx, ty = tile_at(west, (south + north) / 2, z)
    tile = image_of(served.get("/valley/tiles/%d/%d/%d.png" % (z, tx, ty))[2])
    assert tile[128, 0, 3] == 0 and tile[128, 255, 3] == 255
    capabilities = served.get("/valley/WMTSCapabilities.xml")[2]
    assert b"GoogleMapsCompatible" in capabilities and b"<ows:Identifier>14</ows:Identifier>" in capabilities


def test_points_and_previews(served, tmp_path):
    p = json.loads(served.get("/plain/point/17.5,3")[2])
    assert p["pixel"] == [17, 3] and p["values"] == [(17 + 2 * 3) % 256]
    p = json.loads(served.get("/valley/point/15.2,44.9?crs=EPSG:4326")[2])
    assert abs(p["lonlat"][0] - 15.2) < 1e-6 and abs(p["lonlat"][1] - 44.9) < 1e-6
    window = extract(tmp_path, (p["pixel"][0], p["pixel"][1], 1, 1))
    assert list(window[0, 0]) == p["values"]
    preview = image_of(served.get("/valley/preview.png?size=300x300")[2])
    assert preview.shape == (200, 300, 3)


def test_an_overload_is_answered_503_not_queued():
    """With one render at a time and no queue, requests that arrive while another renders are
    refused at once with Retry-After; the others are served."""
    from concurrent.futures import ThreadPoolExecutor

    server = start([SAMPLE], "--renders", "1", "--queue", "0", "--cache-mb", "0")
    try:
        statuses = []
        for attempt in range(20):  # until two requests overlap, which a busy machine may delay
            paths = ["/valley/preview.png?size=%dx%d" % (600 + 16 * attempt + i, 400) for i in range(16)]
            with ThreadPoolExecutor(16) as pool:
                answers = list(pool.map(server.get, paths))
            statuses += [status for status, _, _ in answers]
            for status, headers, _ in answers:
                assert status in (200, 503)
                if status == 503:
                    assert headers["Retry-After"] == "1"
            if 503 in statuses:
                break
        assert 503 in statuses and 200 in statuses
        assert server.get("/valley/preview.png?size=100x100")[0] == 200  # and it recovers
    finally:
        assert stop(server) == 130
