"""velkor-serve's tiles against clients that nobody here wrote: OWSLib's
WebMapTileService (KVP), GDAL's WMTS driver (REST) and GDAL's TMS minidriver
on the XYZ URLs. Each client's image must equal the server's own tiles pixel
for pixel, and GDAL's raster must be exactly the tile matrix.

Usage: tile_clients_test.py BIN_DIR   (the build's bin folder)
"""
import os

from osgeo import gdal
from owslib.wmts import WebMapTileService

import client_case
from client_case import HALF_WORLD, tile_at


def bands(ds, xoff=0, yoff=0, size=None):
    """The four bands' bytes (RGBA) of a window."""
    w, h = size or (ds.RasterXSize, ds.RasterYSize)
    return [ds.GetRasterBand(b).ReadRaster(xoff, yoff, w, h) for b in range(1, 5)]


class TileClients(client_case.ServerCase):
    SCRATCH = 'velkor-serve-tiles-'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # GDAL keeps no tiles of its own between the runs.
        gdal.SetConfigOption('GDAL_DEFAULT_WMS_CACHE_PATH', os.path.join(cls.tmp, 'gdal-cache'))

    def test_owslib_reads_the_capabilities_and_gets_tiles_by_kvp(self):
        wmts = WebMapTileService(self.server.url + '/wmts', timeout=60)
        self.assertEqual(wmts.identification.type, 'OGC WMTS')
        self.assertEqual(sorted(wmts.contents), ['hybrid', 'map', 'sat'])
        self.assertEqual(sorted(wmts.tilematrixsets), ['WebMercatorQuad', 'WorldCRS84Quad'])
        west, south, east, north = wmts['sat'].boundingBoxWGS84
        self.assertTrue(west < 15 < east and south < 50 < north)
        quad = wmts.tilematrixsets['WebMercatorQuad']
        self.assertEqual(quad.crs, 'urn:ogc:def:crs:EPSG::3857')
        m12 = quad.tilematrix['12']
        self.assertEqual((m12.matrixwidth, m12.matrixheight), (4096, 4096))
        self.assertEqual(m12.topleftcorner, (-HALF_WORLD, HALF_WORLD))
        x, y = tile_at(16.37, 48.21, 12)
        got = wmts.gettile(layer='hybrid', tilematrixset='WebMercatorQuad', tilematrix='12',
                           row=y, column=x, format='image/png').read()
        self.assertEqual(got, self.fetch('/tiles/hybrid/12/%d/%d.png' % (x, y)))
        log = self.server.log()
        self.assertIn('GET /wmts?', log)
        self.assertIn('TILEROW=%d' % y, log.replace('tilerow', 'TILEROW'))

    def test_gdal_wmts_driver_reads_a_window_equal_to_the_tiles(self):
        caps = self.server.url + '/wmts/1.0.0/WMTSCapabilities.xml'
        finest = gdal.Open('WMTS:%s,layer=map,tilematrixset=WebMercatorQuad' % caps)
        # Exactly the finest matrix: 2^19 tiles of 256 pixels a side.
        self.assertEqual((finest.RasterXSize, finest.RasterYSize), (2 ** 27, 2 ** 27))
        gt = finest.GetGeoTransform()
        self.assertEqual((gt[0], gt[3]), (-HALF_WORLD, HALF_WORLD))
        crs84 = gdal.Open('WMTS:%s,layer=map,tilematrixset=WorldCRS84Quad' % caps)
        self.assertEqual(crs84.RasterXSize, 2 * crs84.RasterYSize)
        self.assertEqual(crs84.RasterYSize & (crs84.RasterYSize - 1), 0)  # a power of two

        z = 11
        ds = gdal.Open('WMTS:%s,layer=map,tilematrixset=WebMercatorQuad,tilematrix=%d' % (caps, z))
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (256 * 2 ** z, 256 * 2 ** z))
        x, y = tile_at(14.2, 50.1, z)
        before = len(self.server.log())
        out = self.path('wmts-window.tif')
        gdal.Translate(out, ds, srcWin=[256 * x, 256 * y, 512, 512])
        self.assertEqual(bands(gdal.Open(out)), self.mosaic('map', z, x, y, 2, 2))
        self.assertIn('GET /wmts/1.0.0/map/default/WebMercatorQuad/%d/%d/%d.png 200' % (z, y, x),
                      self.server.requests(before))

    def test_gdal_tms_minidriver_on_the_xyz_urls_equals_the_tiles(self):
        z = 13
        description = self.path('xyz.xml')
        with open(description, 'w') as out:
            out.write('''<GDAL_WMS>
  <Service name="TMS"><ServerUrl>%s/tiles/sat/${z}/${x}/${y}.png</ServerUrl></Service>
  <DataWindow>
    <UpperLeftX>%r</UpperLeftX><UpperLeftY>%r</UpperLeftY>
    <LowerRightX>%r</LowerRightX><LowerRightY>%r</LowerRightY>
    <TileLevel>%d</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY>
    <YOrigin>top</YOrigin>
  </DataWindow>
  <Projection>EPSG:3857</Projection>
  <BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>
  <BandsCount>4</BandsCount>
</GDAL_WMS>''' % (self.server.url, -HALF_WORLD, HALF_WORLD, HALF_WORLD, -HALF_WORLD, z))
        ds = gdal.Open(description)
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (256 * 2 ** z, 256 * 2 ** z))
        # Across the coverage's west edge: imagery and transparency both.
        x, y = tile_at(-9.4675, 52.0, z)
        out = self.path('tms-window.tif')
        gdal.Translate(out, ds, srcWin=[256 * x - 256, 256 * y, 768, 256])
        got = bands(gdal.Open(out))
        want = self.mosaic('sat', z, x - 1, y, 3, 1)
        self.assertEqual(got, want)
        self.assertIn(0, want[3])
        self.assertIn(255, want[3])


if __name__ == '__main__':
    client_case.main('tile-clients')
