-- GetMaps for wrk: 256 x 256 PNG maps over the coverage. VELKOR_MAPS
-- distinct ones ("cold": enough that none repeats within the run, so that
-- nginx's cache never answers) or the same few again ("warm"). Each
-- thread takes its own share of the numbers.
local west, south, east, north = -3.0, 40.0, 30.0, 72.0
local count = tonumber(os.getenv("VELKOR_MAPS") or "256")
local threads = 0

function setup(thread)
  thread:set("first", threads)
  threads = threads + 1
end

function init(args)
  step = tonumber(os.getenv("VELKOR_THREADS") or "1")
  n = first
  local box = os.getenv("VELKOR_BOX")
  if box then
    west, south, east, north = box:match("([^,]+),([^,]+),([^,]+),([^,]+)")
    west, south, east, north = tonumber(west), tonumber(south), tonumber(east), tonumber(north)
  end
end

-- The i-th map: a quasi-random place (golden-ratio steps) at zoom 15's scale.
local function path(i)
  local size = 0.04
  local fx = (i * 0.6180339887498949) % 1
  local fy = (i * 0.7548776662466927) % 1
  local x = west + fx * (east - west - size)
  local y = south + fy * (north - south - size)
  local layers = {"sat", "map", "hybrid"}
  return string.format("/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=%s&STYLES=" ..
    "&CRS=CRS:84&BBOX=%.6f,%.6f,%.6f,%.6f&WIDTH=256&HEIGHT=256&FORMAT=image/png",
    layers[i % 3 + 1], x, y, x + size, y + size)
end

function request()
  local i = n % count
  n = n + step
  return wrk.format("GET", path(i))
end
