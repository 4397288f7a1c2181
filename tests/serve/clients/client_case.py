"""What the client tests share: one velkor-serve and one scratch folder for a
test class, the server's own tiles laid side by side to compare a client's
image with, the XYZ tile under a point, and the run of a test script.
"""
import math
import os
import shutil
import sys
import tempfile
import unittest
import urllib.request

from osgeo import gdal

from serve_process import ServeProcess

gdal.UseExceptions()
HALF_WORLD = 20037508.342789244  # the edge of the Web Mercator square, metres


def tile_at(lon, lat, z):
    """The XYZ tile (x, y) of zoom z that holds the point."""
    n = 2 ** z
    y = (1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n
    return int((lon + 180) / 360 * n), int(y)


class ServerCase(unittest.TestCase):
    """A test class whose tests share one velkor-serve (SERVE_ARGS) and one
    scratch folder (named from SCRATCH), both gone once its tests are done."""
    bin_dir = None  # the build's bin folder, from the command line (main)
    SERVE_ARGS = ('--threads', '4')
    SCRATCH = 'velkor-serve-clients-'

    @classmethod
    def setUpClass(cls):
        cls.server = ServeProcess(cls.bin_dir, *cls.SERVE_ARGS)
        cls.tmp = tempfile.mkdtemp(prefix=cls.SCRATCH)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def fetch(self, target):
        with urllib.request.urlopen(self.server.url + target, timeout=60) as answer:
            self.assertEqual(answer.status, 200, target)
            return answer.read()

    def tile_bands(self, layer, z, x, y):
        """The server's XYZ tile as four bands (RGBA); an opaque one has no
        alpha band, which reads as 255."""
        name = self.path('%s-%d-%d-%d.png' % (layer, z, x, y))
        with open(name, 'wb') as out:
            out.write(self.fetch('/tiles/%s/%d/%d/%d.png' % (layer, z, x, y)))
        ds = gdal.Open(name)
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (256, 256))
        if ds.RasterCount == 3:
            return [ds.GetRasterBand(b).ReadRaster() for b in (1, 2, 3)] + [b'\xff' * 65536]
        return [ds.GetRasterBand(b).ReadRaster() for b in range(1, 5)]

    def mosaic(self, layer, z, x0, y0, across, down):
        """The server's tiles side by side from (x0, y0), across x down of
        them: four bands (RGBA), rows top first."""
        width = 256 * across
        out = [bytearray(width * 256 * down) for _ in range(4)]
        for dy in range(down):
            for dx in range(across):
                tile = self.tile_bands(layer, z, x0 + dx, y0 + dy)
                for b in range(4):
                    for r in range(256):
                        at = (256 * dy + r) * width + 256 * dx
                        out[b][at:at + 256] = tile[b][256 * r:256 * (r + 1)]
        return [bytes(b) for b in out]


def main(label):
    """Runs the calling script's tests. Its first argument is the build's bin
    folder (a script that takes more arguments pops them first); the last
    line says how many passed, and any failure makes the exit status 1."""
    ServerCase.bin_dir = sys.argv.pop(1)
    result = unittest.main(module='__main__', exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print('%s: %d passed, %d failed' % (label, result.testsRun - failed, failed))
    sys.exit(1 if failed else 0)
