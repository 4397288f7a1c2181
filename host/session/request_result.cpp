/*
 * Reduces what was recorded of one request to a single status and one line of text. JudgeRequest
 * tests the record in the order in which a request proceeds: the tile cap, DataRequest's return,
 * the event, the copied image and last the alpha. The first test that fails decides the answer, so
 * each later test may rely on the earlier ones having passed. HostFailure builds the same kind of
 * result from an exception, when there is no outcome to read.
 */
#include "host/session/request_result.h"

#include <exception>
#include <new>

#include "host/session/rectangle_render.h"
#include "plugin/velkor_data.h"

namespace velkor::host {

namespace {

RequestResult Verdict(RequestStatus status, std::string message, std::size_t tileCount) {
  RequestResult r;
  r.status = status;
  r.message = std::move(message);
  r.tileCount = tileCount;
  return r;
}

}  // namespace

RequestResult JudgeRequest(const RectangleRequest& request, const RectangleImage& image) {
  const BatchOutcome& o = image.outcome;
  const std::size_t tiles = o.tileCount;
  const auto fail = [&](RequestStatus status, std::string message) {
    return Verdict(status, std::move(message), tiles);
  };
  // Comes before the switch because a refusal text is set here too, and the VELKOR_NOT_SENT case
  // would report it as PluginFailed.
  if (o.tooManyTiles) return fail(RequestStatus::TooManyTiles, o.refusal);
  switch (o.requestResult) {
    case VELKOR_URLS_READY:
      break;
    case VELKOR_NOT_SENT:
      if (!o.refusal.empty()) return fail(RequestStatus::PluginFailed, o.refusal);
      return fail(RequestStatus::PluginFailed, "the plug-in could not hand over the tiles (-1)");
    case VELKOR_NO_DATA:
      return fail(RequestStatus::NoTiles,
                  "no tile covers the rectangle at zoom " + std::to_string(request.zoom));
    case VELKOR_FAILED:
      return fail(RequestStatus::PluginFailed,
                  "the plug-in has no layer under the id it was given");
    default:
      return fail(RequestStatus::PluginFailed,
                  "the plug-in answered the request with " + std::to_string(o.requestResult));
  }

  // Without an event eventResult still holds its initial 0, which must not be read as an answer.
  if (!o.eventSeen) return fail(RequestStatus::PluginFailed, "the plug-in reported no result");
  if (!o.sameRequestPointer) {
    return fail(RequestStatus::PluginFailed, "the plug-in reported on a request it was not given");
  }
  switch (o.eventResult) {
    case VELKOR_OK:
      break;
    case VELKOR_NO_DATA: {
      RequestResult r =
          fail(RequestStatus::NoImagery,
               o.hasImage ? "empty aerial result: every pixel is the provider's blank colour"
                          : "no imagery: every tile is one of the provider's placeholder "
                            "files");
      r.blankImagery = o.hasImage;
      return r;
    }
    case VELKOR_FAILED:
      // The host hands the plug-in tiles only: what is left to fail in its
      // completion is memory.
      return fail(RequestStatus::PluginFailed,
                  "out of memory: the plug-in could not compose the tiles (-3)");
    // The host's own completion statuses arriving as the event's result: the cause is in
    // hostError, not with the plug-in.
    case kStatusDownloadFailed:
    case kStatusBadTile: {
      RequestResult r = fail(RequestStatus::TilesFailed, o.hostError);
      r.tilesFailed = Failed(o.fetch);
      return r;
    }
    case kStatusHostFault:
      return fail(RequestStatus::HostFailed, o.hostError);
    default:
      return fail(RequestStatus::PluginFailed,
                  "the plug-in answered the batch with " + std::to_string(o.eventResult));
  }

  // Must precede the size check: pixels that were never copied would fail it and put the blame on
  // the plug-in.
  if (o.imageNotCopied) {
    return fail(RequestStatus::HostFailed, "out of memory: the plug-in's image could not be kept");
  }
  const ImageBuffer& f = o.imageFields;
  // Starting with a size_t keeps the product out of int: 40000 x 30000 x 3 is 3,600,000,000, more
  // than a 32-bit int holds.
  const std::size_t expected = std::size_t{3} * request.width * request.height;
  if (!o.hasImage || f.width != request.width || f.height != request.height ||
      f.bytesPerPixel != 3 || o.pixels.size() != expected) {
    return fail(RequestStatus::PluginFailed, "the plug-in's image is " + std::to_string(f.width) +
                                                 " x " + std::to_string(f.height) + " x " +
                                                 std::to_string(f.bytesPerPixel) + " bytes, not " +
                                                 std::to_string(request.width) + " x " +
                                                 std::to_string(request.height) + " x 3");
  }
  // A failed alpha fails the whole request, even though the RGB image has passed every check.
  if (!image.alphaError.empty()) return fail(RequestStatus::PluginFailed, image.alphaError);
  return fail(RequestStatus::Ok, {});
}

// Rethrows the exception to learn its type, so failure must not be null. bad_alloc is caught ahead
// of its base std::exception; anything not derived from that keeps the default text. A caller
// passing "the strip failed" may get "the strip failed: out of memory".
RequestResult HostFailure(const std::string& where, const std::exception_ptr& failure) {
  std::string cause = "an unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    cause = "out of memory";
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  return Verdict(RequestStatus::HostFailed, where + ": " + cause, 0);
}

}  // namespace velkor::host
