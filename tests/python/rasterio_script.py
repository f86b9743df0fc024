"""A script written for rasterio: windows, bands, masks, overviews, points, and a GeoTIFF written
block by block with overviews. test_rasterio runs it as it stands and with its import line as
`import vandrel as rasterio`.

    python3 rasterio_script.py RGB_WITH_OVERVIEWS.tif DEM_WITH_NODATA.tif OUT.tif
"""

import sys

import numpy as np
import rasterio


def main(rgb_path, dem_path, out_path):
    out = {}
    with rasterio.Env(GDAL_CACHEMAX=256):
        with rasterio.open(rgb_path) as src:
            window = rasterio.windows.Window(10, 10, 40, 30)
            out["window"] = src.read(1, window=window)
            out["window_transform"] = tuple(src.window_transform(window))
            box = rasterio.windows.from_bounds(*src.window_bounds(window), transform=src.transform)
            out["from_bounds"] = src.read(2, window=box.round_offsets().round_lengths())
            out["ranges"] = src.read(2, window=((5, 25), (0, 12)), out_shape=(10, 6),
                                     resampling=rasterio.enums.Resampling.nearest)
            out["bands"] = src.read([3, 1])
            out["bounds"] = tuple(src.bounds)
            out["overviews"] = src.overviews(1)
            factor = src.overviews(1)[-1]
            out["overview"] = src.read(out_shape=(src.count, src.height // factor, src.width // factor))
            out["mask"] = src.dataset_mask()
            rows, cols = rasterio.transform.rowcol(src.transform, [src.bounds.left + 100], [src.bounds.top - 100])
            out["rowcol"] = (rows, cols)
            out["xy"] = rasterio.transform.xy(src.transform, 3, 4)
            profile = src.profile

        with rasterio.open(dem_path) as dem:
            heights = dem.read(1, masked=True)
            out["dem_mean"] = float(heights.mean())
            out["dem_masks"] = dem.read_masks(1)
            out["dem_samples"] = [v.tolist() for v in dem.sample([dem.xy(0, 0), dem.xy(45, 50), (-1e9, 0)])]
            out["dem_boundless"] = dem.read(1, window=rasterio.windows.Window(-4, -4, 12, 12), boundless=True)
            out["dem_crs"] = dem.crs.to_epsg()

        profile.update(count=2, dtype=rasterio.int16, nodata=-1, compress="deflate", tiled=True,
                       blockxsize=64, blockysize=64,
                       crs=rasterio.crs.CRS.from_epsg(32611),
                       transform=rasterio.transform.from_origin(440000.0, 3750000.0, 30.0, 30.0))
        with rasterio.open(rgb_path) as src, rasterio.open(out_path, "w", **profile) as dst:
            for _, window in src.block_windows(1):
                pair = src.read([3, 1], window=window).astype(rasterio.int16)
                dst.write(pair - 100, window=window)
            dst.set_band_description(1, "blue less 100")
            dst.update_tags(STEP="copy")
            dst.build_overviews([2, 4], rasterio.enums.Resampling.average)
            dst.update_tags(ns="rio_overview", resampling="average")

    with rasterio.open(out_path) as back:
        out["back"] = back.read(masked=True)
        out["back_overview"] = back.read(1, out_shape=(back.height // 2, back.width // 2))
        out["back_profile"] = {k: back.profile[k] for k in ("count", "dtype", "nodata", "compress", "tiled",
                                                              "blockxsize", "blockysize")}
        out["back_overviews"] = back.overviews(1)
        out["back_tags"] = back.tags()["STEP"]
        out["back_descriptions"] = back.descriptions
        out["back_crs"] = back.crs.to_epsg()
        out["back_transform"] = tuple(back.transform)
    return out


if __name__ == "__main__":
    for key, value in main(*sys.argv[1:4]).items():
        print(key, np.asarray(value).shape if isinstance(value, np.ndarray) else value)
