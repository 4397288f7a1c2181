/*
 * Builds the HTML page of a Leaflet map that shows the server's own layers, either as XYZ tiles or
 * through WMS. The C++ side fills in just the coverage and the tile zooms; the rest is fixed text,
 * and the choice between the two views is made in the browser from the address. The page's links
 * are relative, so they resolve against the address it is served from.
 */
#include "serve/page/map_page.h"

#include "serve/wms/capabilities.h"

namespace velkor::serve {

std::string MapPageHtml(const host::GeoRect& c, int minTileZoom, int maxTileZoom) {
  // Leaflet takes corners as latitude, longitude: here south-west, then north-east. The text goes
  // into the script unescaped, so it must read as JavaScript numbers.
  const std::string bounds = "[[" + FormatDegrees(c.south) + ", " + FormatDegrees(c.west) + "], [" +
                             FormatDegrees(c.north) + ", " + FormatDegrees(c.east) + "]]";
  // The XYZ view uses both zooms: with a max of 19, tiles are requested up to 19 and enlarged up
  // to 21. The WMS layers ignore them and stop at 20.
  const std::string zooms =
      "{ min: " + std::to_string(minTileZoom) + ", max: " + std::to_string(maxTileZoom) + " }";
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VelkorData</title>
<link rel="stylesheet" href="leaflet/leaflet.css">
<script src="leaflet/leaflet.js"></script>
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
  // The XYZ tiles' zooms, from where the coverage shows to the provider's finest.
  var tileZooms = )" +
         zooms + R"(;
  // A web map in EPSG:3857 from the XYZ tiles, or with ?crs=EPSG:4326 the
  // WMS in longitude and latitude.
  var degrees = new URLSearchParams(location.search).get('crs') === 'EPSG:4326';
  var map = degrees ? L.map('map', { crs: L.CRS.EPSG4326, maxBounds: coverage.pad(0.5) })
                    : L.map('map', { maxBounds: coverage.pad(0.5), minZoom: tileZooms.min });
  function wms(name) {
    // WMS 1.3.0 in EPSG:4326: Leaflet sends BBOX latitude first, as the standard has it.
    return L.tileLayer.wms('wms', {
      layers: name, styles: '', format: 'image/png', transparent: true,
      version: '1.3.0', bounds: coverage, maxZoom: 20
    });
  }
  function xyz(name) {
    // Beyond the finest zoom Leaflet scales the finest tiles itself.
    return L.tileLayer('tiles/' + name + '/{z}/{x}/{y}.png', {
      bounds: coverage, minZoom: tileZooms.min, maxNativeZoom: tileZooms.max,
      maxZoom: tileZooms.max + 2
    });
  }
  var make = degrees ? wms : xyz;
  var layers = { 'Aerial imagery (sat)': make('sat'), 'Map sheets (map)': make('map'),
                 'Hybrid (hybrid)': make('hybrid') };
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

  // A start view from the address, "#zoom/lat/lon", else the whole coverage;
  // the address follows the view, so that it is a link to it.
  var view = location.hash.slice(1).split('/').map(Number);
  if (view.length === 3 && view.every(isFinite)) {
    map.setView([view[1], view[2]], view[0]);
  } else {
    map.fitBounds(coverage);
  }
  function here(zoomShift) {
    var c = map.getCenter();
    return '#' + (map.getZoom() + zoomShift) + '/' + c.lat.toFixed(5) + '/' + c.lng.toFixed(5);
  }
  map.on('moveend', function () { history.replaceState(null, '', here(0)); });

  // The switch between the two views, at the same place and scale: a
  // degree of longitude has as many pixels at zoom z in EPSG:3857 as at
  // z - 1 in Leaflet's EPSG:4326.
  var Switch = L.Control.extend({
    onAdd: function () {
      var link = L.DomUtil.create('a', 'position');
      link.id = 'crs-switch';
      link.href = degrees ? '?' : '?crs=EPSG:4326';
      link.textContent = degrees ? 'Web Mercator (XYZ tiles)' : 'EPSG:4326 (WMS)';
      L.DomEvent.on(link, 'click', function (e) {
        L.DomEvent.preventDefault(e);
        location.href = link.href + here(degrees ? 1 : -1);
      });
      return link;
    }
  });
  new Switch({ position: 'bottomleft' }).addTo(map);
</script>
</body>
</html>
)";
}

}  // namespace velkor::serve
