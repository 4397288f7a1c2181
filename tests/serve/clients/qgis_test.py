"""velkor-serve in QGIS (Debian's, offscreen), the desktop GIS that nobody
here wrote: an XYZ layer, a WMTS layer and a WMS layer in EPSG:3857, each
rendered by QgsMapRendererSequentialJob over exactly four tiles of one zoom
into an image that must be the server's tiles, pixel for pixel.

Usage: qgis_test.py BIN_DIR   (the build's bin folder)
"""
import os

from osgeo import gdal

import client_case
from client_case import HALF_WORLD, tile_at

Z = 13
LON, LAT = 16.37, 48.21


class Qgis(client_case.ServerCase):
    SCRATCH = 'velkor-serve-qgis-'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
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
        super().tearDownClass()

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
            self.assertShowsTiles(shot, self.mosaic(layer_name, Z, x, y, 2, 2))
        log = self.server.requests(before)
        self.assertIn('GET /tiles/sat/%d/' % Z, log)
        self.assertIn('/wmts', log)
        self.assertRegex(log, r'GET /wms\?\S*CRS=EPSG:3857\S* 200')


if __name__ == '__main__':
    client_case.main('qgis')
