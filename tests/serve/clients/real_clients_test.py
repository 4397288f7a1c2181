"""velkor-serve against clients that nobody here wrote: OWSLib, GDAL's WMS
driver and a headless Chromium on the map page.

Usage: real_clients_test.py BIN_DIR   (the build's bin folder)
"""
import os
import re
import shutil
import subprocess

from osgeo import gdal
from owslib.wms import WebMapService

import client_case

# Outer edges of a test map and its size.
WEST, SOUTH, EAST, NORTH = 4.4, 51.8, 5.0, 52.2
WIDTH, HEIGHT = 300, 200


def render_reference(layer, out):
    """velkor-render of the same outer edges and size."""
    subprocess.run([os.path.join(client_case.ServerCase.bin_dir, 'velkor-render'), '--layer', layer, '--extent',
                    '%r,%r,%r,%r' % (WEST, SOUTH, EAST, NORTH), '--size', '%dx%d' % (WIDTH, HEIGHT),
                    '--out', out, '-q'], check=True, timeout=120)


def rgb_bytes(path):
    ds = gdal.Open(path)
    return b''.join(ds.GetRasterBand(b).ReadRaster() for b in (1, 2, 3)), ds


class RealClients(client_case.ServerCase):
    def test_owslib_reads_both_capabilities_and_fetches_a_map(self):
        for version in ('1.3.0', '1.1.1'):
            wms = WebMapService(self.server.url + '/wms', version=version, timeout=60)
            self.assertEqual(wms.identification.type, 'WMS' if version == '1.3.0' else 'OGC:WMS')
            self.assertEqual(sorted(wms.contents), ['hybrid', 'map', 'sat'])
            sat = wms['sat']
            west, south, east, north = sat.boundingBoxWGS84
            self.assertLess(west, 15)
            self.assertGreater(east, 15)
            self.assertLess(south, north)
            self.assertIn('EPSG:4326', sat.crsOptions)
            if version == '1.3.0':
                self.assertIn('CRS:84', sat.crsOptions)
            self.assertEqual(wms.getOperationByName('GetMap').formatOptions,
                             ['image/png', 'image/jpeg'])
            self.assertTrue(wms.getOperationByName('GetMap').methods[0]['url'].startswith(
                self.server.url + '/wms'))
            img = wms.getmap(layers=['sat'], styles=[''], srs='EPSG:4326',
                             bbox=(WEST, SOUTH, EAST, NORTH), size=(WIDTH, HEIGHT),
                             format='image/jpeg', transparent=False)
            data = img.read()
            self.assertEqual(data[:3], b'\xff\xd8\xff', version)

    def test_gdalinfo_reads_the_service(self):
        info = subprocess.run(['gdalinfo', 'WMS:' + self.server.url + '/wms'],
                              capture_output=True, text=True, timeout=60, check=True).stdout
        for layer in ('sat', 'map', 'hybrid'):
            self.assertRegex(info, r'SUBDATASET_\d_NAME=WMS:.*LAYERS=%s&' % layer)

    def test_gdal_translate_of_a_wms_source_equals_velkor_render(self):
        # 1.3.0 in EPSG:4326 is latitude first, which GDAL's driver has to
        # be told; CRS:84 is longitude first in every version.
        cases = (('sat', '1.1.1', 'EPSG:4326', 'xyXY'), ('map', '1.3.0', 'EPSG:4326', 'yxYX'),
                 ('hybrid', '1.3.0', 'CRS:84', 'xyXY'))
        for layer, version, crs_name, order in cases:
            # The WMS driver's description: one block of exactly the map, so
            # that GDAL asks for one GetMap of these edges and this size.
            xml = self.path('%s-%s.xml' % (layer, version))
            crs = 'SRS' if version == '1.1.1' else 'CRS'
            with open(xml, 'w') as f:
                f.write('''<GDAL_WMS><Service name="WMS"><Version>%s</Version>
<ServerUrl>%s/wms?</ServerUrl><%s>%s</%s><ImageFormat>image/png</ImageFormat>
<Layers>%s</Layers><Styles></Styles><BBoxOrder>%s</BBoxOrder></Service>
<DataWindow><UpperLeftX>%r</UpperLeftX><UpperLeftY>%r</UpperLeftY>
<LowerRightX>%r</LowerRightX><LowerRightY>%r</LowerRightY>
<SizeX>%d</SizeX><SizeY>%d</SizeY></DataWindow>
<BlockSizeX>%d</BlockSizeX><BlockSizeY>%d</BlockSizeY><BandsCount>3</BandsCount>
</GDAL_WMS>''' % (version, self.server.url, crs, crs_name, crs, layer, order, WEST, NORTH,
                   EAST, SOUTH, WIDTH, HEIGHT, WIDTH, HEIGHT))
            out = self.path('%s-%s.tif' % (layer, version))
            subprocess.run(['gdal_translate', '-q', xml, out], check=True, timeout=120)
            ref = self.path('%s-ref.png' % layer)
            render_reference(layer, ref)
            got, ds = rgb_bytes(out)
            want, _ = rgb_bytes(ref)
            self.assertEqual((ds.RasterXSize, ds.RasterYSize), (WIDTH, HEIGHT))
            west, dx, _, north, _, dy = ds.GetGeoTransform()
            self.assertAlmostEqual(west, WEST, places=9)
            self.assertAlmostEqual(north, NORTH, places=9)
            self.assertTrue(got == want, '%s %s differs from velkor-render' % (layer, version))

        # And the plain URL form, as a user would give it.
        out = self.path('url.tif')
        subprocess.run(['gdal_translate', '-q', '-outsize', '256', '256', '-projwin',
                        str(WEST), str(NORTH), str(EAST), str(SOUTH),
                        'WMS:%s/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=sat'
                        '&SRS=EPSG:4326&BBOX=%r,%r,%r,%r' % (self.server.url, WEST, SOUTH, EAST,
                                                             NORTH),
                        out], check=True, timeout=120)
        data, ds = rgb_bytes(out)
        self.assertGreater(len(set(data[i:i + 1] for i in range(0, len(data), 97))), 20)

    def screenshot(self, address, shot):
        """Headless Chromium on a page of the server; the server's log of it."""
        chromium = shutil.which('chromium')
        self.assertIsNotNone(chromium, 'Debian package chromium')
        before = len(self.server.log())
        args = [chromium, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--user-data-dir=' + self.path('chromium-profile'),
                '--window-size=800,600', '--virtual-time-budget=20000',
                '--screenshot=' + shot, self.server.url + address]
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        subprocess.run(args, capture_output=True, timeout=120, check=True)
        return self.server.requests(before)

    def assertShowsImagery(self, shot):
        # Imagery shows: many colours, mostly not the page's white or grey.
        ds = gdal.Open(shot)
        bands = [ds.GetRasterBand(b).ReadRaster() for b in (1, 2, 3)]
        pixels = set(zip(*(bands[b][::211] for b in range(3))))
        self.assertGreater(len(pixels), 50)
        greenish = sum(1 for r, g, b in zip(*(bands[k][::37] for k in range(3))) if g > r and g > b)
        self.assertGreater(greenish, len(bands[0][::37]) // 4)

    def test_chromium_shows_imagery_on_the_map_page(self):
        # The EPSG:4326 view: GetMaps of the WMS.
        shot = self.path('page.png')
        log = self.screenshot('/?crs=EPSG:4326#9/52/5', shot)
        self.assertIn('GET /leaflet/leaflet.js 200', log)
        # The page asked for GetMaps of the visible area: around 5 E, 52 N.
        boxes = [tuple(map(float, m.group(1).split(',')))
                 for m in re.finditer(r'GET /wms\?\S*request=GetMap\S*bbox=([-0-9.,e]+)\S* 200',
                                      log, re.IGNORECASE)]
        self.assertGreater(len(boxes), 3, log)
        for south, west, north, east in boxes:  # 1.3.0 EPSG:4326: latitude first
            self.assertTrue(50 < south < north < 54 and 2 < west < east < 8, (south, west))
        self.assertShowsImagery(shot)

    def test_chromium_shows_the_xyz_tiles_on_the_map_page(self):
        # The default view: Web Mercator tiles of the visible area.
        shot = self.path('page-xyz.png')
        log = self.screenshot('/#10/52/5', shot)
        tiles = [tuple(map(int, m.groups()))
                 for m in re.finditer(r'GET /tiles/sat/(\d+)/(\d+)/(\d+)\.png 200', log)]
        self.assertGreater(len(tiles), 3, log)
        for z, x, y in tiles:
            self.assertEqual(z, 10)
            # 5 E, 52 N lies in tile 526, 338 of z 10.
            self.assertTrue(abs(x - 526) <= 3 and abs(y - 338) <= 3, (x, y))
        self.assertNotIn('GET /wms', log)
        self.assertShowsImagery(shot)

if __name__ == '__main__':
    client_case.main('serve-clients')
