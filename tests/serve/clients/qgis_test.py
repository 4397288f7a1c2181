"""velkor-serve in QGIS (Debian's, offscreen), the desktop GIS that nobody
here wrote: an XYZ layer, a WMTS layer and a WMS layer in EPSG:3857, each
rendered by QgsMapRendererSequentialJob over exactly four tiles of one zoom
into an image that must be the server's tiles, pixel for pixel.

Usage: qgis_test.py BIN_DIR   (the build's bin folder)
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
BIN = None
HALF_WORLD = 20037508.342789244
Z = 13
LON, LAT = 16.37, 48.21


def tile_at(lon, lat, z):
    n = 2 ** z
    y = (1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n
    return int((lon + 180) / 360 * n), int(y)


class Qgis(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServeProcess(BIN, '--threads', '4')
        cls.tmp = tempfile.mkdtemp(prefix='velkor-serve-qgis-')
        # QGIS keeps its profile and network cache under HOME: a fresh one.
        os.environ['HOME'] = cls.tmp
        os.environ['QT_QPA_PLATFORM'] = 'offscreen'
        from qgis.core import QgsApplication
        QgsApplication.setPrefixPath('/usr', True)
        cls.argv = [b'qgis_test']  # Qt keeps a pointer to it
        cls.app = QgsApplication(cls.argv, False)
        cls.app.initQgis()

    @classmethod
    def tearDownClass(cls):
        cls.app.exitQgis()
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def expected(self, layer, x, y):
        out = [bytearray(512 * 512) for _ in range(3)]
        for dy in (0, 1):
            for dx in (0, 1):
                name = self.path('tile-%s-%d-%d.png' % (layer, dx, dy))
                url = '%s/tiles/%s/%d/%d/%d.png' % (self.server.url, layer, Z, x + dx, y + dy)
                with urllib.request.urlopen(url, timeout=60) as answer, open(name, 'wb') as f:
                    f.write(answer.read())
                ds = gdal.Open(name)
                for b in range(3):
                    band = ds.GetRasterBand(b + 1).ReadRaster()
                    for r in range(256):
                        at = (256 * dy + r) * 512 + 256 * dx
                        out[b][at:at + 256] = band[256 * r:256 * (r + 1)]
        return out

    def render(self, layer, name):
        from qgis.core import (QgsCoordinateReferenceSystem, QgsMapRendererSequentialJob,
                               QgsMapSettings, QgsRectangle)
        from qgis.PyQt.QtCore import QSize
        from qgis.PyQt.QtGui import QColor
        # (QGIS 3.22 may crash in error() of a valid layer: asked only if not.)
        if not layer.isValid():
            self.fail('QGIS cannot open the layer: ' + layer.error().summary())
        x, y = tile_at(LON, LAT, Z)
        span = 2 * HALF_WORLD / 2 ** Z
        settings = QgsMapSettings()
        settings.setDestinationCrs(QgsCoordinateReferenceSystem('EPSG:3857'))
        settings.setLayers([layer])
        settings.setBackgroundColor(QColor(255, 255, 255))
        settings.setOutputSize(QSize(512, 512))
        settings.setExtent(QgsRectangle(-HALF_WORLD + x * span, HALF_WORLD - (y + 2) * span,
                                        -HALF_WORLD + (x + 2) * span, HALF_WORLD - y * span))
        job = QgsMapRendererSequentialJob(settings)
        job.start()
        job.waitForFinished()
        self.assertEqual(list(job.errors()), [])
        out = self.path(name + '.png')
        self.assertTrue(job.renderedImage().save(out))
        return out, x, y

    def assertShowsTiles(self, shot, want):
        ds = gdal.Open(shot)
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (512, 512))
        got = [ds.GetRasterBand(b + 1).ReadRaster() for b in range(3)]
        differ = sum(1 for b in range(3) for i in range(512 * 512) if got[b][i] != want[b][i])
        self.assertEqual(differ, 0, shot)

    def test_xyz_wmts_and_wms_layers_render_the_tiles(self):
        from qgis.core import QgsRasterLayer
        base = self.server.url
        layers = {
            'xyz': ('sat', QgsRasterLayer(
                'type=xyz&url=%s/tiles/sat/%%7Bz%%7D/%%7Bx%%7D/%%7By%%7D.png&zmin=0&zmax=19'
                % base, 'xyz', 'wms')),
            'wmts': ('map', QgsRasterLayer(
                'crs=EPSG:3857&dpiMode=7&format=image/png&layers=map&styles=default'
                '&tileMatrixSet=WebMercatorQuad&url=%s/wmts/1.0.0/WMTSCapabilities.xml' % base,
                'wmts', 'wms')),
            'wms': ('hybrid', QgsRasterLayer(
                'crs=EPSG:3857&dpiMode=7&format=image/png&layers=hybrid&styles=&url=%s/wms'
                % base, 'wms', 'wms')),
        }
        before = len(self.server.log())
        for name, (layer_name, layer) in layers.items():
            shot, x, y = self.render(layer, name)
            self.assertShowsTiles(shot, self.expected(layer_name, x, y))
        log = self.server.requests(before)
        self.assertIn('GET /tiles/sat/%d/' % Z, log)
        self.assertIn('/wmts', log)
        self.assertRegex(log, r'GET /wms\?\S*CRS=EPSG:3857\S* 200')


if __name__ == '__main__':
    BIN = sys.argv.pop(1)
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print('qgis: %d passed, %d failed' % (result.testsRun - failed, failed))
    sys.exit(1 if failed else 0)
