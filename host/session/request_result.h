// What one request through the plug-in came to, worked out once from the
// plug-in's outcome (what DataRequest returned, the event's status and
// image, the alpha) for every tool: a status a tool turns into its own
// answer, and one line in the library's words that names no tool's option.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace velkor::host {

struct BatchOutcome;
struct RectangleRequest;
struct RectangleImage;

enum class RequestStatus {
  Ok,            // the image (and the alpha, where asked for) is there
  NoTiles,       // the plug-in named no tile: outside its coverage or zoom range
  TooManyTiles,  // more tiles than the request's cap (tileCount of them)
  NoImagery,     // placeholders only, or the provider's blank aerial colour
  TilesFailed,   // a tile could not be downloaded or decoded
  HostFailed,    // the host's own part failed (out of memory, say)
  PluginFailed,  // the plug-in answered otherwise than the protocol says
};

struct RequestResult {
  RequestStatus status = RequestStatus::PluginFailed;
  std::string message;        // one line when not Ok
  std::size_t tileCount = 0;  // the URLs the plug-in named, if any reached the host
  // NoImagery: the plug-in's image came, every pixel the blank aerial
  // colour; else every tile was a placeholder.
  bool blankImagery = false;
  // TilesFailed: tiles failed after their retries (and were not made
  // missing), as opposed to a source that failed as a whole.
  bool tilesFailed = false;
};

// The one reading of a rendered request. The image must be request's
// answer, as RectangleRenderer::Render gives it.
RequestResult JudgeRequest(const RectangleRequest& request, const RectangleImage& image);

// A request that ended in an exception of the host's own: out of memory
// names itself.
RequestResult HostFailure(const std::string& where, const std::exception_ptr& failure);

}  // namespace velkor::host
