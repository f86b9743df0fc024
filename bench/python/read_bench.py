#!/usr/bin/env python3
"""Reading into NumPy: vandrel against rasterio and GDAL's Python bindings, same files, same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/read_bench.py [FIXTURE_DIR]

Uses the 16384 x 16384 RGB fixtures of bench/peers.sh (big_none.tif, big_deflate.tif in
/tmp/vd_peers unless a folder is given; run peers.sh first or give files made the same way).
Installs python3-rasterio and python3-gdal from Debian when they are missing. Prints the median of
15 warm runs per job, the readers taking turns, and vandrel's time as a ratio of the faster peer's.
"""

import os
import statistics
import subprocess
import sys
import time


def ensure_peers():
    try:
        import rasterio  # noqa: F401
        from osgeo import gdal  # noqa: F401
    except ImportError:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "python3-rasterio", "python3-gdal"], check=True)


def median_times(fns, rounds=15):
    """Median time of each function over rounds in which each runs once, in turn (the order turned
    every round), so that a change in the machine's load falls on all of them alike."""
    for fn in fns:
        fn()  # warm
    times = [[] for _ in fns]
    for r in range(rounds):
        for k in range(len(fns)):
            i = (k + r) % len(fns)
            start = time.perf_counter()
            fns[i]()
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vd_peers"
    plain = os.path.join(folder, "big_none.tif")
    deflate = os.path.join(folder, "big_deflate.tif")
    for f in (plain, deflate):
        if not os.path.exists(f):
            sys.exit(f"{f} is missing: run bash bench/peers.sh first")
    ensure_peers()
    import rasterio
    from osgeo import gdal
    from rasterio.windows import Window

    import numpy as np

    import vandrel

    gdal.UseExceptions()
    x, y, w, h = 8192, 8192, 2048, 2048
    jobs = []
    for name, path in (("2048 x 2048 window", plain), ("2048 x 2048 DEFLATE window", deflate)):
        jobs.append((name,
                     lambda p=path: vandrel.open(p).read(window=vandrel.windows.Window(x, y, w, h)),
                     lambda p=path: rasterio.open(p).read(window=Window(x, y, w, h)),
                     lambda p=path: gdal.Open(p).ReadAsArray(x, y, w, h)))
    # vandrel's read of a pixel-interleaved file is a (bands, rows, cols) view of the decoded block;
    # the peers hand back band-sequential memory. This job pays for that layout too.
    jobs.append(("2048 x 2048 window, C order",
                 lambda: np.ascontiguousarray(vandrel.open(plain).read(window=vandrel.windows.Window(x, y, w, h))),
                 lambda: rasterio.open(plain).read(window=Window(x, y, w, h)),
                 lambda: gdal.Open(plain).ReadAsArray(x, y, w, h)))
    jobs.append(("whole level 3",
                 lambda: vandrel.open(plain).read(level=3),
                 lambda: rasterio.open(plain).read(out_shape=(3, 2048, 2048)),
                 lambda: gdal.OpenEx(plain, gdal.OF_RASTER, open_options=["OVERVIEW_LEVEL=2"]).ReadAsArray()))

    # Same pixels from each reader before timing anything.
    for name, v, r, g in jobs:
        a, b, c = v(), r(), g()
        if not (np.array_equal(a, b) and np.array_equal(a, c)):
            print(f"warning: {name}: the readers disagree on the pixels", file=sys.stderr)

    print(f"{'job':30s} {'vandrel':>9s} {'rasterio':>9s} {'gdal':>9s} {'ratio':>7s}")
    for name, v, r, g in jobs:
        tv, tr, tg = median_times([v, r, g])
        print(f"{name:30s} {tv * 1000:7.1f}ms {tr * 1000:7.1f}ms {tg * 1000:7.1f}ms {tv / min(tr, tg):6.2f}x")
    print("ratio: vandrel's median over the faster peer's (below 1 is faster); load average %.1f on %d cores"
          % (os.getloadavg()[0], os.cpu_count()))


if __name__ == "__main__":
    main()
