// The one reading of a request's outcome that both tools act on: each way
// the plug-in and the downloads can end, as a status and a line that names
// no tool's option.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/session/rectangle_render.h"
#include "host/session/request_result.h"

namespace velkor::host {
namespace {

// Unequal sides, so that a width taken for a height would show. The size message in the table
// spells these numbers out, so a change here needs a change there.
constexpr int kWidth = 4, kHeight = 2;

// A request that went as the protocol says: URLs handed over, the event on
// the same record with a whole image.
RectangleImage Answered() {
  RectangleImage image;
  BatchOutcome& o = image.outcome;
  o.requestResult = VELKOR_URLS_READY;
  // The test expects this count in the result of each case, failures included, so a case must not
  // alter it.
  o.tileCount = 3;
  o.eventSeen = true;
  o.sameRequestPointer = true;
  o.eventResult = VELKOR_OK;
  o.hasImage = true;
  o.imageFields.width = kWidth;
  o.imageFields.height = kHeight;
  o.imageFields.bytesPerPixel = 3;
  // 4 x 2 pixels of 3 bytes make 24, so the buffer agrees with the image fields above and the
  // unspoiled answer counts as whole.
  o.pixels.assign(3 * kWidth * kHeight, 7);
  return image;
}

// One way for a request to end. Spoil changes just what differs from the good answer, so the
// fields it leaves alone still look like success, and the expected status shows which field
// JudgeRequest lets win.
struct ResultCase {
  // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(RectangleImage&)> spoil;
  RequestStatus status;
  const char* message;
};

// The cases that alter requestResult keep a good event and a whole image: a request that failed is
// judged by its own result, whatever the event says.
const ResultCase kCases[] = {
    {"ok", [](RectangleImage&) {}, RequestStatus::Ok, ""},
    {"no_tiles", [](RectangleImage& i) { i.outcome.requestResult = VELKOR_NO_DATA; },
     RequestStatus::NoTiles, "no tile covers the rectangle at zoom 14"},
    {"too_many",
     [](RectangleImage& i) {
       // The same code as in the not_sent case; tooManyTiles tells the two apart and makes the
       // refusal text the message, unchanged.
       i.outcome.requestResult = VELKOR_NOT_SENT;
       i.outcome.tooManyTiles = true;
       i.outcome.refusal = "the request needs 3 tiles, more than 2";
     },
     RequestStatus::TooManyTiles, "the request needs 3 tiles, more than 2"},
    {"not_sent", [](RectangleImage& i) { i.outcome.requestResult = VELKOR_NOT_SENT; },
     RequestStatus::PluginFailed, "the plug-in could not hand over the tiles (-1)"},
    {"unknown_layer", [](RectangleImage& i) { i.outcome.requestResult = VELKOR_FAILED; },
     RequestStatus::PluginFailed, "the plug-in has no layer under the id it was given"},
    {"no_event", [](RectangleImage& i) { i.outcome.eventSeen = false; },
     RequestStatus::PluginFailed, "the plug-in reported no result"},
    {"other_record", [](RectangleImage& i) { i.outcome.sameRequestPointer = false; },
     RequestStatus::PluginFailed, "the plug-in reported on a request it was not given"},
    {"placeholders",
     [](RectangleImage& i) {
       // No data without an image means placeholder files. The blank_aerial case has the same
       // event result but leaves hasImage set, and so gets the other message.
       i.outcome.eventResult = VELKOR_NO_DATA;
       i.outcome.hasImage = false;
     },
     RequestStatus::NoImagery, "no imagery: every tile is one of the provider's placeholder files"},
    {"blank_aerial", [](RectangleImage& i) { i.outcome.eventResult = VELKOR_NO_DATA; },
     RequestStatus::NoImagery, "empty aerial result: every pixel is the provider's blank colour"},
    // The host hands the plug-in tiles only: its -3 is memory.
    {"compose_failed",
     [](RectangleImage& i) {
       i.outcome.eventResult = VELKOR_FAILED;
       i.outcome.hasImage = false;
     },
     RequestStatus::PluginFailed, "out of memory: the plug-in could not compose the tiles (-3)"},
    {"tiles_failed",
     [](RectangleImage& i) {
       // The message is hostError word for word; the event result decides the status that goes
       // with it.
       i.outcome.eventResult = kStatusDownloadFailed;
       i.outcome.hostError = "1 of 3 tiles failed, the first u: HTTP 500";
       i.outcome.fetch.failed = 1;
     },
     RequestStatus::TilesFailed, "1 of 3 tiles failed, the first u: HTTP 500"},
    {"host_fault",
     [](RectangleImage& i) {
       // Passes hostError on as well, but as HostFailed: callers tell a fault in the host from
       // tiles that did not arrive by the status, not by the text.
       i.outcome.eventResult = kStatusHostFault;
       i.outcome.hostError = "the download thread failed: out of memory";
     },
     RequestStatus::HostFailed, "the download thread failed: out of memory"},
    {"image_not_kept", [](RectangleImage& i) { i.outcome.imageNotCopied = true; },
     RequestStatus::HostFailed, "out of memory: the plug-in's image could not be kept"},
    {"image_of_other_size", [](RectangleImage& i) { i.outcome.imageFields.width = kWidth + 1; },
     RequestStatus::PluginFailed, "the plug-in's image is 5 x 2 x 3 bytes, not 4 x 2 x 3"},
    {"alpha_failed",
     [](RectangleImage& i) { i.alphaError = "the plug-in could not blend the alpha (-3)"; },
     RequestStatus::PluginFailed, "the plug-in could not blend the alpha (-3)"},
};

class Judged : public ::testing::TestWithParam<ResultCase> {};

TEST_P(Judged, AsTheTableSays) {
  const ResultCase& c = GetParam();
  // The zoom goes into the no_tiles message, and the size is what the image's own fields are
  // compared with: 5 x 2 x 3 against 4 x 2 x 3 in image_of_other_size.
  RectangleRequest request;
  request.zoom = 14;
  request.width = kWidth;
  request.height = kHeight;
  RectangleImage image = Answered();
  // Each case spoils a fresh answer, so no change carries over to the next.
  c.spoil(image);
  const RequestResult result = JudgeRequest(request, image);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.message, c.message);
  EXPECT_EQ(result.tileCount, 3u);
  EXPECT_EQ(result.message.find("--"), std::string::npos) << "a tool's option";
}

INSTANTIATE_TEST_SUITE_P(Cases, Judged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostFailure, NamesOutOfMemory) {
  // Keeps the exception alive after the catch block ends, so that it can be judged outside it.
  std::exception_ptr failure;
  try {
    throw std::bad_alloc();
  } catch (...) {
    failure = std::current_exception();
  }
  const RequestResult result = HostFailure("the strip failed", failure);
  EXPECT_EQ(result.status, RequestStatus::HostFailed);
  // The lead-in, a colon, then the cause in plain words: the what() text of bad_alloc differs
  // between standard libraries.
  EXPECT_EQ(result.message, "the strip failed: out of memory");
}

}  // namespace
}  // namespace velkor::host
