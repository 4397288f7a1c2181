/*
 * Maps the status of a request to an exit status and a message, without printing either. VerdictOf
 * passes both tile-count cases to NoTilesVerdict, which has the survey explain them, and otherwise
 * builds on the result's own message.
 */
#include "render/cli/request_verdict.h"

#include "render/cli/exit_codes.h"
#include "render/cli/no_tiles_report.h"

namespace velkor::render {

Verdict NoTilesVerdict(const Options& options, const Part& part, int zoom,
                       const host::Surveyor& survey, std::optional<std::size_t> tilesNamed) {
  NoTilesRequest r;
  r.layerId = kLayerId;
  r.rect = part.rect;
  r.width = part.width;
  r.height = part.rows;
  r.zoom = zoom;
  r.maxTiles = options.maxTiles;
  r.tilesNamed = tilesNamed;
  return {kExitNoTiles, ExplainNoTiles(survey, r)};
}

// The switch has no default, so a compiler that warns of unhandled enumerators can point out a new
// status; until it gets a case, it ends as a plug-in failure.
Verdict VerdictOf(const Options& options, const Part& part, int zoom, const host::Surveyor& survey,
                  const host::RequestResult& result) {
  switch (result.status) {
    case host::RequestStatus::Ok:
      return {kExitOk, {}};
    case host::RequestStatus::NoTiles:
      return NoTilesVerdict(options, part, zoom, survey, std::nullopt);
    case host::RequestStatus::TooManyTiles:
      return NoTilesVerdict(options, part, zoom, survey, result.tileCount);
    case host::RequestStatus::NoImagery:
      return {kExitNoImagery, result.message + "; --allow-empty writes it all the same"};
    // The hint about --allow-missing is added only when tilesFailed is set; other failures under
    // this status keep their message as it is.
    case host::RequestStatus::TilesFailed:
      return {kExitDownload, result.tilesFailed
                                 ? result.message + "; --allow-missing renders without them"
                                 : result.message};
    case host::RequestStatus::HostFailed:
    case host::RequestStatus::PluginFailed:
      break;
  }
  return {kExitPluginFailed, result.message};
}

int Fail(std::FILE* err, int code, const std::string& message) {
  std::fprintf(err, "velkor-render: %s\n", message.c_str());
  return code;
}

}  // namespace velkor::render
