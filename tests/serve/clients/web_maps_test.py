"""velkor-serve's tiles in the web map libraries that nobody here wrote, in
headless Chromium (Debian's, driven by puppeteer-core): Leaflet (Debian's
files) with an XYZ layer, OpenLayers with an XYZ source and WMTS sources from
the capabilities by KVP and by REST, MapLibre GL JS with a raster source from
the TileJSON (WebGL through SwiftShader). Each page waits for its library's
own "rendered" event; the screenshot's pixels at known points must be the
server's tiles', and the server's log must show the library's requests.

Usage: web_maps_test.py BIN_DIR NODE_MODULES   (the build's bin folder and
       the folder that npm ci filled from tests/serve/clients/web)
"""
import json
import math
import os
import subprocess
import sys

from osgeo import gdal

import client_case
from client_case import HALF_WORLD, tile_at

NODE_MODULES = None
HERE = os.path.dirname(os.path.abspath(__file__))
LEAFLET = '/usr/share/javascript/leaflet'
# The view: 2 x 2 tiles of z 12 wholly inside the coverage, the tile
# (X, Y) at the top left of a 512 x 512 map.
Z = 12
LON, LAT = 12.4, 50.6

HEAD = '''<!DOCTYPE html><html><head><meta charset="utf-8">
<style>html, body { margin: 0; } #map { width: 512px; height: 512px; }</style>
%s</head><body><div id="map"></div><script>
%s
</script></body></html>'''


class WebMaps(client_case.ServerCase):
    SCRATCH = 'velkor-serve-web-'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x, cls.y = tile_at(LON, LAT, Z)
        # The view's centre: the corner shared by the four tiles.
        n = 256 * 2 ** Z
        px, py = 256 * (cls.x + 1), 256 * (cls.y + 1)
        cls.centre_lon = px / n * 360 - 180
        cls.centre_lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * py / n))))
        cls.resolution = 2 * HALF_WORLD / n
        cls.centre_x = -HALF_WORLD + px * cls.resolution
        cls.centre_y = HALF_WORLD - py * cls.resolution

    def expected(self, layer):
        """The four tiles as the server serves them, 512 x 512."""
        out = self.mosaic(layer, Z, self.x, self.y, 2, 2)
        self.assertEqual(set(out[3]), {255})  # wholly inside the coverage: opaque
        return out

    def render(self, pages):
        """Screenshots of the pages, {name: path}."""
        jobs, shots = [], {}
        for name, html in pages.items():
            page = self.path(name + '.html')
            with open(page, 'w') as f:
                f.write(html)
            shots[name] = self.path(name + '.png')
            jobs.append({'url': 'file://' + page, 'out': shots[name]})
        with open(self.path('jobs.json'), 'w') as f:
            json.dump(jobs, f)
        env = dict(os.environ, NODE_PATH=NODE_MODULES)
        run = subprocess.run(['node', os.path.join(HERE, 'web', 'render_pages.js'),
                              self.path('jobs.json')], env=env, capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return shots

    def assertShowsTiles(self, shot, want, tolerance=0):
        ds = gdal.Open(shot)
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (512, 512))
        got = [ds.GetRasterBand(b + 1).ReadRaster() for b in range(3)]
        worst = 0
        # Known points: a lattice over all four tiles, their edges among them.
        for row in list(range(3, 512, 23)) + [255, 256]:
            for col in list(range(5, 512, 29)) + [255, 256]:
                at = row * 512 + col
                for b in range(3):
                    worst = max(worst, abs(got[b][at] - want[b][at]))
        self.assertLessEqual(worst, tolerance, shot)

    def test_leaflet_openlayers_and_maplibre_show_the_tiles(self):
        base = self.server.url
        ol_head = ('<link rel="stylesheet" href="file://%s/ol/ol.css">'
                   '<script src="file://%s/ol/dist/ol.js"></script>' % (NODE_MODULES, NODE_MODULES))
        ol_map = '''
function show(source) {
  var map = new ol.Map({ target: 'map', controls: [], interactions: [], pixelRatio: 1,
    layers: [new ol.layer.Tile({ source: source })],
    view: new ol.View({ center: [%r, %r], resolution: %r }) });
  map.once('rendercomplete', function () { window.velkorRendered = true; });
}''' % (self.centre_x, self.centre_y, self.resolution)
        wmts = ol_map + '''
fetch('%s/wmts/1.0.0/WMTSCapabilities.xml').then(function (r) { return r.text(); })
  .then(function (text) {
    var caps = new ol.format.WMTSCapabilities().read(text);
    var options = ol.source.WMTS.optionsFromCapabilities(caps,
        { layer: '%%s', matrixSet: 'WebMercatorQuad', requestEncoding: '%%s' });
    options.transition = 0;
    // OpenLayers takes every tile ResourceURL for a mirror of one format;
    // keep the PNG ones.
    if (options.requestEncoding === 'REST') {
      options.urls = options.urls.filter(function (u) { return /\\.png$/.test(u); });
    }
    show(new ol.source.WMTS(options));
  });''' % base
        pages = {
            'leaflet-xyz': HEAD % (
                '<link rel="stylesheet" href="file://%s/leaflet.css">'
                '<script src="file://%s/leaflet.js"></script>' % (LEAFLET, LEAFLET), '''
var map = L.map('map', { zoomControl: false, attributionControl: false,
                         fadeAnimation: false, zoomAnimation: false });
var layer = L.tileLayer('%s/tiles/sat/{z}/{x}/{y}.png', { maxNativeZoom: 19 });
layer.on('load', function () { window.velkorRendered = true; });
layer.addTo(map);
map.setView([%r, %r], %d, { animate: false });''' % (base, self.centre_lat, self.centre_lon, Z)),
            'openlayers-xyz': HEAD % (ol_head, ol_map + '''
show(new ol.source.XYZ({ url: '%s/tiles/map/{z}/{x}/{y}.png', maxZoom: 19, transition: 0 }));'''
                                      % base),
            'openlayers-wmts-kvp': HEAD % (ol_head, wmts % ('hybrid', 'KVP')),
            'openlayers-wmts-rest': HEAD % (ol_head, wmts % ('sat', 'REST')),
            'maplibre-tilejson': HEAD % (
                '<link rel="stylesheet" href="file://%s/maplibre-gl/dist/maplibre-gl.css">'
                '<script src="file://%s/maplibre-gl/dist/maplibre-gl.js"></script>'
                % (NODE_MODULES, NODE_MODULES), '''
var map = new maplibregl.Map({ container: 'map', attributionControl: false, interactive: false,
  fadeDuration: 0, pixelRatio: 1, center: [%r, %r], zoom: %d,
  style: { version: 8,
           sources: { velkor: { type: 'raster', url: '%s/tiles/map.json', tileSize: 256 } },
           layers: [{ id: 'velkor', type: 'raster', source: 'velkor',
                      paint: { 'raster-fade-duration': 0 } }] } });
map.once('idle', function () { window.velkorRendered = true; });'''
                % (self.centre_lon, self.centre_lat, Z - 1, base)),
        }
        before = len(self.server.log())
        shots = self.render(pages)
        log = self.server.requests(before)
        tile = '%d/%d/%d' % (Z, self.x, self.y)
        self.assertIn('GET /tiles/sat/%s.png 200' % tile, log)
        self.assertIn('GET /tiles/map/%s.png 200' % tile, log)
        self.assertIn('GET /wmts/1.0.0/WMTSCapabilities.xml 200', log)
        kvp = [line for line in log.splitlines() if 'GET /wmts?' in line and 'GetTile' in line]
        self.assertTrue(any('TileMatrix=%d&' % Z in line and 'TileRow=%d' % self.y in line and
                            'TileCol=%d' % self.x in line and line.endswith(' 200')
                            for line in kvp), log)
        self.assertIn('GET /wmts/1.0.0/sat/default/WebMercatorQuad/%d/%d/%d.png 200'
                      % (Z, self.y, self.x), log)
        self.assertIn('GET /tiles/map.json 200', log)

        want = {layer: self.expected(layer) for layer in ('sat', 'map', 'hybrid')}
        self.assertShowsTiles(shots['leaflet-xyz'], want['sat'])
        self.assertShowsTiles(shots['openlayers-xyz'], want['map'])
        self.assertShowsTiles(shots['openlayers-wmts-kvp'], want['hybrid'])
        self.assertShowsTiles(shots['openlayers-wmts-rest'], want['sat'])
        # WebGL's texture sampling and SwiftShader may round a channel.
        self.assertShowsTiles(shots['maplibre-tilejson'], want['map'], tolerance=2)


if __name__ == '__main__':
    NODE_MODULES = os.path.abspath(sys.argv.pop(2))
    client_case.main('web-maps')
