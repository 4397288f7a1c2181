"""The load test's and the benchmark's GetMaps: 512 x 512 maps (PNG unless
FORMAT says otherwise: png or jpeg) that the server serves from zoom 15
(tiles of 1024 m, 4 m a pixel), spread over the coverage.

Usage: make_targets.py COUNT [LAYERS [FORMAT]]  (prints one target a line)
"""
import sys

COUNT = int(sys.argv[1])
LAYERS = sys.argv[2].split(',') if len(sys.argv) > 2 else ['sat', 'map', 'hybrid']
FORMAT = sys.argv[3] if len(sys.argv) > 3 else 'png'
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
