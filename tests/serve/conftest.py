"""A `vdtool serve` of the sample image and a small image without georeferencing, on a free
loopback port, for the endpoint and browser tests."""
import os
import re
import subprocess
import tempfile
import urllib.error
import urllib.request

import pytest

VDTOOL = os.environ.get("VDTOOL", "vdtool")
SAMPLE = os.environ.get("VD_SAMPLE", "build/sample/valley.tif")


class NoRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


OPENER = urllib.request.build_opener(NoRedirects)


class Served:
    def __init__(self, process, base, folder):
        self.process, self.base, self.folder = process, base, folder

    def get(self, path, headers=None, method="GET"):
        """(status, headers, body) of a request."""
        request = urllib.request.Request(self.base + path.lstrip("/"), headers=headers or {}, method=method)
        try:
            with OPENER.open(request, timeout=30) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()


def plain_pgm(path, width=300, height=200):
    """A gray ramp with no georeferencing."""
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(bytes((x + 2 * y) % 256 for y in range(height) for x in range(width)))


def start(images, *options):
    """`vdtool serve` of images with options on a free loopback port."""
    process = subprocess.Popen([VDTOOL, "serve", *images, "--port", "0", *options], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    m = re.search(r"at (http://127\.0\.0\.1:\d+/)", line)
    if not m:
        process.kill()
        pytest.fail("vdtool serve did not start: " + line + process.stderr.read())
    for _ in images:
        process.stdout.readline()  # one line per image
    return Served(process, m.group(1), None)


def stop(served):
    """Ctrl-C, and the exit code (None when it did not end)."""
    served.process.send_signal(2)
    try:
        return served.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        served.process.kill()
        return None


@pytest.fixture(scope="session")
def served():
    folder = tempfile.mkdtemp(prefix="vd-serve-")
    plain = os.path.join(folder, "plain.pgm")
    plain_pgm(plain)
    server = start([SAMPLE, plain])
    server.folder = folder
    yield server
    code = stop(server)
    assert code == 130, "vdtool serve ended with %r after Ctrl-C" % code
