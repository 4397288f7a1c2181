/*
 * Finds out why a request got no tiles by putting further surveys to the plug-in, and words the
 * answer for the user. ExplainNoTiles tests the causes in a fixed order: zoom too fine, tile cap
 * exceeded, corners outside the coverage, and, when none of these holds, too many tiles for one
 * request. Both too-many cases search for a coarser zoom to suggest, and the corner case looks for
 * coverage near the rectangle's centre.
 */
#include "render/cli/no_tiles_report.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/session/coverage_probe.h"
#include "host/session/request_outcome.h"
#include "host/session/request_head.h"
#include "host/sources/provider_grid.h"

namespace velkor::render {

namespace {

// Six significant digits without trailing zeros: 13.404954 becomes 13.405.
std::string Degrees(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Two decimals, rounded towards the inside of [low, high].
std::string Range(double low, double high) {
  // 5.871 to 15.039 becomes 5.88 to 15.03, so that a bound typed back in still lies within the
  // coverage.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f to %.2f", std::ceil(low * 100) / 100,
                std::floor(high * 100) / 100);
  return text;
}

// Raises a zoom below the coarsest to the coarsest. The upper end needs no clamp, since
// ExplainNoTiles returns first for a zoom above the finest.
int ServedZoom(int zoom) { return zoom < host::kCoarsestZoom ? host::kCoarsestZoom : zoom; }

// No value means that the plug-in named nothing, which is kept apart from a count so that callers
// do not take it for a request that fits.
std::optional<std::size_t> TilesAt(const host::Surveyor& survey, const NoTilesRequest& r,
                                   int zoom) {
  const host::Survey answer =
      survey(host::MakeRequestHead(r.layerId, zoom, r.rect, r.width, r.height));
  if (!answer.named) return std::nullopt;
  return answer.urls.size();
}

// The finest zoom below r.zoom whose tiles stay within the cap, if any.
std::string CoarserZoomThatFits(const host::Surveyor& survey, const NoTilesRequest& r) {
  // Going down one zoom at a time, the first that fits is the finest; each step costs one survey.
  // At the coarsest zoom the loop does not run, and the empty result makes callers leave the
  // suggestion out.
  for (int zoom = ServedZoom(r.zoom) - 1; zoom >= host::kCoarsestZoom; --zoom) {
    const std::optional<std::size_t> tiles = TilesAt(survey, r, zoom);
    if (tiles && *tiles <= r.maxTiles) {
      return "--zoom " + std::to_string(zoom) + " (" + std::to_string(*tiles) +
             (*tiles == 1 ? " tile)" : " tiles)");
    }
  }
  return "";
}

std::string OutsideCoverage(const host::Surveyor& survey, const NoTilesRequest& r,
                            const std::vector<std::string>& corners) {
  std::string text = "the rectangle lies outside the provider's coverage at its ";
  for (std::size_t i = 0; i < corners.size(); ++i) {
    // Three corners read "a, b and c", two read "a and b".
    text += i == 0 ? "" : i + 1 == corners.size() ? " and " : ", ";
    text += corners[i];
  }
  text += corners.size() == 1 ? " corner" : " corners";
  const host::CoverageNear near =
      host::FindCoverageNear((r.rect.west + r.rect.east) / 2, (r.rect.south + r.rect.north) / 2,
                             host::PluginCoverage(survey, r.layerId, ServedZoom(r.zoom)));
  // If no coverage is found near the centre, the message ends with the corners.
  if (near.found) {
    text += "; near it the coverage spans longitudes " + Range(near.west, near.east) +
            " at latitude " + Degrees(near.latitude) + ", and latitudes " +
            Range(near.south, near.north) + " at longitude " + Degrees(near.longitude);
  }
  return text;
}

}  // namespace

std::string ExplainNoTiles(const host::Surveyor& survey, const NoTilesRequest& r) {
  const std::string zoomText = std::to_string(r.zoom);
  if (r.zoom > host::kFinestZoom) {
    return "zoom " + zoomText + " is above " + std::to_string(host::kFinestZoom) +
           ", the finest the provider serves";
  }
  // A count is present only when the cap refused the tiles, so the coverage need not be probed and
  // that very count is the --max-tiles that would do.
  if (r.tilesNamed) {
    const std::string alternative = CoarserZoomThatFits(survey, r);
    return "too many tiles: the request needs " + std::to_string(*r.tilesNamed) +
           " tiles at zoom " + zoomText + ", more than " + std::to_string(r.maxTiles) +
           " (--max-tiles); --max-tiles " + std::to_string(*r.tilesNamed) + " would do" +
           (alternative.empty() ? "" : ", or " + alternative);
  }

  const host::CoveredFn covered = host::PluginCoverage(survey, r.layerId, ServedZoom(r.zoom));
  const struct {
    const char* name;
    double lon, lat;
  } corners[] = {{"north-west", r.rect.west, r.rect.north},
                 {"north-east", r.rect.east, r.rect.north},
                 {"south-east", r.rect.east, r.rect.south},
                 {"south-west", r.rect.west, r.rect.south}};
  std::vector<std::string> outside;
  for (const auto& c : corners) {
    if (!covered(c.lon, c.lat)) {
      outside.push_back(std::string(c.name) + " (" + Degrees(c.lon) + ", " + Degrees(c.lat) + ")");
    }
  }
  // One corner outside is enough to blame the coverage, so the conclusion below rests on all four
  // being covered.
  if (!outside.empty()) return OutsideCoverage(survey, r, outside);

  // Every corner is covered, yet the plug-in names nothing: more tiles
  // than it ever names in one request.
  const std::string alternative = CoarserZoomThatFits(survey, r);
  return "too many tiles: the request needs more tiles at zoom " + zoomText +
         " than the plug-in names in one request" +
         (alternative.empty() ? "" : "; " + alternative + " would do");
}

}  // namespace velkor::render
