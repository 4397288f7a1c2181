#include "serve/page/map_page.h"

#include "serve/wms/capabilities.h"

namespace velkor::serve {

std::string MapPageHtml(const host::GeoRect& c) {
  const std::string bounds = "[[" + FormatDegrees(c.south) + ", " + FormatDegrees(c.west) + "], [" +
                             FormatDegrees(c.north) + ", " + FormatDegrees(c.east) + "]]";
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VelkorData</title>
<link rel="stylesheet" href="/leaflet/leaflet.css">
<script src="/leaflet/leaflet.js"></script>
<style>
  html, body, #map { height: 100%; margin: 0; }
  .position { background: rgba(255, 255, 255, 0.8); padding: 2px 6px; font: 12px monospace; }
</style>
</head>
<body>
<div id="map"></div>
<script>
  // The server's coverage: every point of it lies inside the provider's grid.
  var coverage = L.latLngBounds()" +
         bounds + R"();
  var map = L.map('map', { crs: L.CRS.EPSG4326, maxBounds: coverage.pad(0.5) });
  function wms(name) {
    // WMS 1.3.0 in EPSG:4326: Leaflet sends BBOX latitude first, as the standard has it.
    return L.tileLayer.wms('/wms', {
      layers: name, styles: '', format: 'image/png', transparent: true,
      version: '1.3.0', bounds: coverage, maxZoom: 20
    });
  }
  var layers = { 'Aerial imagery (sat)': wms('sat'), 'Map sheets (map)': wms('map'),
                 'Hybrid (hybrid)': wms('hybrid') };
  layers['Aerial imagery (sat)'].addTo(map);
  L.control.layers(layers, null, { collapsed: false }).addTo(map);
  L.control.scale({ imperial: false }).addTo(map);
  L.rectangle(coverage, { fill: false, weight: 1, color: '#555' }).addTo(map);

  var Position = L.Control.extend({
    onAdd: function () {
      this._div = L.DomUtil.create('div', 'position');
      this._div.textContent = 'move the mouse over the map';
      return this._div;
    },
    show: function (latlng) {
      this._div.textContent = 'lat ' + latlng.lat.toFixed(5) + '\u00b0, lon ' +
                              latlng.lng.toFixed(5) + '\u00b0';
    }
  });
  var position = new Position({ position: 'bottomright' }).addTo(map);
  map.on('mousemove', function (e) { position.show(e.latlng); });

  // A start view from the address, "#zoom/lat/lon", else the whole coverage.
  var view = location.hash.slice(1).split('/').map(Number);
  if (view.length === 3 && view.every(isFinite)) {
    map.setView([view[1], view[2]], view[0]);
  } else {
    map.fitBounds(coverage);
  }
</script>
</body>
</html>
)";
}

}  // namespace velkor::serve
