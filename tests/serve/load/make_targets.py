"""The load test's and the benchmark's GetMaps: 512 x 512 maps (PNG unless
FORMAT says otherwise: png or jpeg) that the server serves from zoom 15
(tiles of 1024 m, 4 m a pixel), spread over the coverage. With
--web-mercator, as many again in Web Mercator, whose rows run on the workers
side by side: XYZ tiles of z 14 and 512 x 512 GetMaps in EPSG:3857 of the
same places.

Usage: make_targets.py [--web-mercator] COUNT [LAYERS [FORMAT]]
       (prints one target a line)
"""
import math
import sys

args = sys.argv[1:]
WEB_MERCATOR = '--web-mercator' in args
args = [a for a in args if a != '--web-mercator']
COUNT = int(args[0])
LAYERS = args[1].split(',') if len(args) > 1 else ['sat', 'map', 'hybrid']
FORMAT = args[2] if len(args) > 2 else 'png'
SIZE = 512
SPAN_DEG = 0.028  # about 512 pixels of 4 m near 50 N, in longitude ...

for i in range(COUNT):
    layer = LAYERS[i % len(LAYERS)]
    # A lattice over the middle of the coverage, well inside its edges.
    west = 2.0 + (i * 7 % 23) * 0.9
    south = 44.0 + (i * 5 % 17) * 1.1
    north = south + SPAN_DEG * 0.62  # ... and the same ground distance in latitude
    print('/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=%s&STYLES=&CRS=CRS:84'
          '&BBOX=%.4f,%.4f,%.4f,%.4f&WIDTH=%d&HEIGHT=%d&FORMAT=image/%s'
          % (layer, west, south, west + SPAN_DEG, north, SIZE, SIZE, FORMAT))
    if WEB_MERCATOR:
        n = 2 ** 14
        x = int((west + 180) / 360 * n)
        y = int((1 - math.asinh(math.tan(math.radians(south))) / math.pi) / 2 * n)
        if i % 2 == 0:
            print('/tiles/%s/14/%d/%d.%s' % (layer, x, y, 'jpg' if FORMAT == 'jpeg' else 'png'))
        else:
            half = 20037508.342789244
            span = 2 * half / n
            print('/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=%s&STYLES=&CRS=EPSG:3857'
                  '&BBOX=%r,%r,%r,%r&WIDTH=%d&HEIGHT=%d&FORMAT=image/%s'
                  % (layer, -half + x * span, half - (y + 2) * span, -half + (x + 2) * span,
                     half - y * span, SIZE, SIZE, FORMAT))
