#!/usr/bin/python3
"""Our completion against GDAL's warp of the same tiles.

For each case the timing tool (velkor_compose_timing) builds a screen-sized
request near 14.4 E 50.1 N, the tiles that cover it, times the completion and
writes the tile block and our image. The block then becomes a raster in
EPSG:32633 whose geotransform is the provider's pixel grid at that zoom, and
GDAL warps it to geographic WGS 84 over the same rectangle and size with
bilinear resampling, single-threaded: once with the exact transformer
(-et 0) and once with its default approximation. Prints the three times, the
ratios, and how well the images agree.

Our grid puts a pixel's value at its integer coordinate, GDAL at the pixel's
centre; and our projection adds half a metre to both coordinates. The
geotransform shifts by both, so that both sample the same positions. GDAL
rounds its result where we truncate, so it lies about 0.5 above ours.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_NUM_THREADS", "1")

X_ORIGIN_PX = 13107200
Y_ORIGIN_PX = 209715200
HALF_METRE_M = 0.5


def tile_block_raster(meta, block_path):
    """The tile block as an in-memory raster in UTM zone 33 north."""
    width, height, m = meta["blockWidth"], meta["blockHeight"], meta["metresPerPixel"]
    raster = gdal.GetDriverByName("MEM").Create("", width, height, 3, gdal.GDT_Byte)
    # Pixel (ox + col, oy + row) of our grid holds the value at easting
    # (ox + col - X_ORIGIN_PX) m - 0.5; GDAL's column col is centred at
    # x0 + (col + 0.5) m. Likewise for the northing, which falls as rows grow.
    x0 = (meta["originX"] - X_ORIGIN_PX) * m - HALF_METRE_M - 0.5 * m
    y0 = (Y_ORIGIN_PX - meta["originY"]) * m - HALF_METRE_M + 0.5 * m
    raster.SetGeoTransform((x0, m, 0.0, y0, 0.0, -m))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    raster.SetProjection(srs.ExportToWkt())
    raster.WriteRaster(0, 0, width, height, block_path.read_bytes(), buf_pixel_space=3,
                       buf_line_space=3 * width, buf_band_space=1)
    return raster


def warp(source, meta, exact):
    """GDAL's bilinear warp onto our output grid: pixel centres at our samples."""
    w, h = meta["width"], meta["height"]
    column_step = (meta["east"] - meta["west"]) / (w - 1)
    row_step = (meta["north"] - meta["south"]) / (h - 1)
    bounds = (meta["west"] - column_step / 2, meta["south"] - row_step / 2,
              meta["east"] + column_step / 2, meta["north"] + row_step / 2)
    options = gdal.WarpOptions(format="MEM", outputBounds=bounds, width=w, height=h,
                               dstSRS="+proj=longlat +datum=WGS84 +no_defs",
                               resampleAlg="bilinear", multithread=False,
                               errorThreshold=0 if exact else None,
                               warpOptions=["NUM_THREADS=1"], warpMemoryLimit=2048)
    return gdal.Warp("", source, options=options)


def best_time(repeats, run):
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def agreement(ours, theirs):
    """Share of bytes equal, share within 1, largest difference, mean of theirs - ours."""
    equal = within1 = total = 0
    largest = 0
    signed = 0
    for a, b in zip(ours, theirs):
        d = b - a
        signed += d
        d = abs(d)
        equal += d == 0
        within1 += d <= 1
        largest = max(largest, d)
        total += 1
    return equal / total, within1 / total, largest, signed / total


def compare(tool, zoom, args, work):
    out = subprocess.run([str(tool), str(zoom), str(args.longitude), str(args.latitude),
                          str(args.width), str(args.height), str(args.repeats), str(work)],
                         check=True, capture_output=True, text=True).stdout
    meta = json.loads(out)
    source = tile_block_raster(meta, work / "block.rgb")
    ours = (work / "ours.rgb").read_bytes()

    print(f"zoom {zoom}, {args.width} x {args.height} around {args.longitude} E "
          f"{args.latitude} N, block {meta['blockWidth']} x {meta['blockHeight']} px")
    ours_s = meta["completionSeconds"]
    print(f"  completion (ours)        {ours_s * 1e3:9.2f} ms   literal compositor "
          f"{meta['literalSeconds'] * 1e3:.2f} ms ({meta['literalSeconds'] / ours_s:.1f}x)")
    ratios = {}
    for name, exact in (("GDAL approximate", False), ("GDAL exact -et 0", True)):
        seconds, result = best_time(args.gdal_repeats, lambda: warp(source, meta, exact))
        theirs = result.ReadRaster(0, 0, args.width, args.height, buf_pixel_space=3,
                                   buf_line_space=3 * args.width, buf_band_space=1)
        equal, within1, largest, mean = agreement(ours, theirs)
        ratios[exact] = seconds / ours_s
        print(f"  {name:24s} {seconds * 1e3:9.2f} ms   ours {seconds / ours_s:5.1f}x faster; "
              f"bytes equal {equal:.1%}, within 1 {within1:.1%}, max diff {largest}, "
              f"mean GDAL - ours {mean:+.3f}")
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="path of velkor_compose_timing")
    parser.add_argument("--zoom", type=int, action="append", help="zoom (default: 15 and 8)")
    parser.add_argument("--longitude", type=float, default=14.4)
    parser.add_argument("--latitude", type=float, default=50.1)
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    parser.add_argument("--repeats", type=int, default=20, help="runs of our completion")
    parser.add_argument("--gdal-repeats", type=int, default=3, help="runs of each GDAL warp")
    args = parser.parse_args()

    print(f"GDAL {gdal.__version__}, one thread each")
    with tempfile.TemporaryDirectory() as work:
        for zoom in args.zoom or [15, 8]:
            compare(Path(args.tool), zoom, args, Path(work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
