"""The viewer page in headless Chromium, driven by Selenium: it loads and shows tiles (the screen
equals the tiles composed here), pans and zooms by script, and the pointer's readout names the
right pixel. Debian's chromium and chromium-driver; nothing is fetched from outside."""
import io
import json
import math
import os
import shutil
import tempfile
import time

import numpy as np
import pytest
from PIL import Image
from pyproj import Transformer
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

HALF = 20037508.342789244


@pytest.fixture(scope="module")
def browser():
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    assert chromium and driver, "the browser tests need Debian's chromium and chromium-driver"
    options = Options()
    options.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="vd-chromium-")
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=800,600",
              "--force-device-scale-factor=1", "--hide-scrollbars", "--user-data-dir=" + profile]:
        options.add_argument(a)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root otherwise
    d = webdriver.Chrome(service=Service(driver), options=options)
    d.set_window_size(800, 600)
    yield d
    d.quit()
    shutil.rmtree(profile, ignore_errors=True)


def settle(browser, timeout=20):
    """Waits until every tile the map asked for has arrived."""
    end = time.time() + timeout
    while time.time() < end:
        done = browser.execute_script("""
            const imgs = [...document.querySelectorAll('.leaflet-tile-container img')];
            return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0) &&
                   document.querySelectorAll('.leaflet-tile-loading').length == 0;""")
        if done:
            return
        time.sleep(0.1)
    pytest.fail("the tiles did not load")


def even_size(browser):
    """Gives the map an even size, so that its centre falls on a whole pixel."""
    return browser.execute_script("""
        const m = document.getElementById('map');
        m.style.right = 'auto'; m.style.bottom = 'auto'; m.style.width = '768px'; m.style.height = '440px';
        vdMap.invalidateSize(false); const s = vdMap.getSize(); return [s.x, s.y];""")


def screen(browser):
    return np.asarray(Image.open(io.BytesIO(browser.find_element(By.ID, "map").screenshot_as_png)).convert("RGB"))


def test_the_map_shows_the_tiles_pans_and_zooms(served, browser):
    browser.get(served.base + "valley/")
    settle(browser)
    # The first view, the whole image, as the README shows it.
    browser.save_screenshot(os.path.join(os.environ.get("VD_TEST_OUTPUT", tempfile.gettempdir()), "serve-viewer.png"))
    size = even_size(browser)
    tj = json.loads(served.get("/valley/tilejson.json")[2])
    z = 13
    n = 2 ** z
    tx = int((tj["center"][0] + 180) / 360 * n)
    ty = int((1 - math.asinh(math.tan(math.radians(tj["center"][1]))) / math.pi) / 2 * n)
    # The corner shared by tiles (tx - 1 .. tx, ty - 1 .. ty) at the centre of the map.
    lon = tx / n * 360 - 180
    lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * ty / n))))
    browser.execute_script("vdMap.setView([arguments[0], arguments[1]], arguments[2], {animate: false});", lat, lon, z)
    settle(browser)
    shot = screen(browser)
    composed = np.zeros((512, 512, 3), np.uint8)
    for dx in (0, 1):
        for dy in (0, 1):
            body = served.get("/valley/tiles/%d/%d/%d.png" % (z, tx - 1 + dx, ty - 1 + dy))[2]
            tile = np.asarray(Image.open(io.BytesIO(body)).convert("RGB"))
            composed[dy * 256:(dy + 1) * 256, dx * 256:(dx + 1) * 256] = tile
    cx, cy = size[0] // 2, size[1] // 2
    # The middle of the four tiles, clear of the controls in the corners.
    seen = shot[cy - 150:cy + 150, cx - 150:cx + 150].astype(int)
    expected = composed[106:406, 106:406].astype(int)
    assert np.abs(seen - expected).max() <= 2

    browser.execute_script("vdMap.panBy([300, 0], {animate: false});")
    settle(browser)
    browser.execute_script("vdMap.setZoom(arguments[0], {animate: false});", z + 1)
    settle(browser)
    sources = browser.execute_script(
        "return [...document.querySelectorAll('.leaflet-tile-container img')].map(i => i.src);")
    assert any("/tiles/%d/" % (z + 1) in s for s in sources)


def test_the_readout_names_the_pixel_under_the_pointer(served, browser):
    browser.get(served.base + "valley/")
    settle(browser)
    even_size(browser)
    browser.execute_script("vdMap.setZoom(14, {animate: false});")
    settle(browser)
    element = browser.find_element(By.ID, "map")
    ActionChains(browser).move_to_element_with_offset(element, 37, -21).perform()
    lat, lng = browser.execute_script(
        "const r = document.getElementById('map').getBoundingClientRect();"
        "const ll = vdMap.containerPointToLatLng([r.width / 2 + 37, r.height / 2 - 21]); return [ll.lat, ll.lng];")
    east, north = Transformer.from_crs("EPSG:4326", "EPSG:32633", always_xy=True).transform(lng, lat)
    expected = json.loads(served.get("/valley/point/%r,%r?crs=EPSG:32633" % (east, north))[2])["pixel"]
    end = time.time() + 10
    text = ""
    while time.time() < end and "pixel" not in text:
        time.sleep(0.1)
        text = browser.find_element(By.ID, "readout").text
    assert ("pixel %d, %d" % tuple(expected)) in text, text
    assert "WGS 84 / UTM zone 33N" in text and "lon/lat" in text


def test_an_image_without_georeferencing_shows_its_pixel_pyramid(served, browser):
    browser.get(served.base + "plain/")
    settle(browser)
    sources = browser.execute_script(
        "return [...document.querySelectorAll('.leaflet-tile-container img')].map(i => i.src);")
    assert sources and all("/plain/pyramid_files/" in s for s in sources)
